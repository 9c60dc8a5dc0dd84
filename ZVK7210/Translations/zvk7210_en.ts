<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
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
</context>
</TS>
