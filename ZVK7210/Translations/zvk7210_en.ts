<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>BackupFlow</name>
    <message numerus="yes">
        <source>Backing up %n loop(s) from the 7210...</source>
        <translation>
            <numerusform>Backing up %n loop from the 7210...</numerusform>
            <numerusform>Backing up %n loops from the 7210...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Restoring %n loop(s) to the 7210...</source>
        <translation>
            <numerusform>Restoring %n loop to the 7210...</numerusform>
            <numerusform>Restoring %n loops to the 7210...</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ExportFlow</name>
    <message numerus="yes">
        <source>Slot(s) %1 failed the read-back.</source>
        <translation>
            <numerusform>Slot %1 failed its read-back.</numerusform>
            <numerusform>Slots %1 failed their read-back.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Progress</name>
    <message numerus="yes">
        <source>Importing %n loop(s) from the 7210...</source>
        <translation>
            <numerusform>Importing %n loop from the 7210...</numerusform>
            <numerusform>Importing %n loops from the 7210...</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Exporting %n loop(s) to the 7210...</source>
        <translation>
            <numerusform>Exporting %n loop to the 7210...</numerusform>
            <numerusform>Exporting %n loops to the 7210...</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RestoreQuestion</name>
    <message numerus="yes">
        <source>Restoring this backup writes %n loop(s) into empty slots of the 7210. Would you like to continue?</source>
        <translation>
            <numerusform>Restoring this backup writes %n loop into an empty slot of the 7210. Would you like to continue?</numerusform>
            <numerusform>Restoring this backup writes %n loops into empty slots of the 7210. Would you like to continue?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Restoring this backup replaces the loops in slot(s) %1 of the 7210. Replaced audio cannot be restored. Would you like to continue?</source>
        <translation>
            <numerusform>Restoring this backup replaces the loop in slot %1 of the 7210. Replaced audio cannot be restored. Would you like to continue?</numerusform>
            <numerusform>Restoring this backup replaces the loops in slots %1 of the 7210. Replaced audio cannot be restored. Would you like to continue?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Slot(s) %1 will be left empty, as in the backup.</source>
        <translation>
            <numerusform>Slot %1 will be left empty, as in the backup.</numerusform>
            <numerusform>Slots %1 will be left empty, as in the backup.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The loop(s) in slot(s) %1 will stay, as the backup has no loop there.</source>
        <translation>
            <numerusform>The loop in slot %1 will stay, as the backup has no loop there.</numerusform>
            <numerusform>The loops in slots %1 will stay, as the backup has no loop there.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TransferJob</name>
    <message numerus="yes">
        <source>Loop(s) %1 could not be read from the 7210.</source>
        <translation>
            <numerusform>Loop %1 could not be read from the 7210.</numerusform>
            <numerusform>Loops %1 could not be read from the 7210.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Loop(s) %1 could not be saved in the chosen folder.</source>
        <translation>
            <numerusform>Loop %1 could not be saved in the chosen folder.</numerusform>
            <numerusform>Loops %1 could not be saved in the chosen folder.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Slot(s) %1 could not be written to the 7210.</source>
        <translation>
            <numerusform>Slot %1 could not be written to the 7210.</numerusform>
            <numerusform>Slots %1 could not be written to the 7210.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Slot(s) %1 could not be erased.</source>
        <translation>
            <numerusform>Slot %1 could not be erased.</numerusform>
            <numerusform>Slots %1 could not be erased.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Slot(s) %1 read back different from what was written.</source>
        <translation>
            <numerusform>Slot %1 read back different from what was written.</numerusform>
            <numerusform>Slots %1 read back different from what was written.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Slot(s) %1 written but not read back.</source>
        <translation>
            <numerusform>Slot %1 was written but not read back.</numerusform>
            <numerusform>Slots %1 were written but not read back.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TransferWindows</name>
    <message numerus="yes">
        <source>Reading back %n loop(s) from the 7210...</source>
        <translation>
            <numerusform>Reading back %n loop from the 7210...</numerusform>
            <numerusform>Reading back %n loops from the 7210...</numerusform>
        </translation>
    </message>
</context>
</TS>
