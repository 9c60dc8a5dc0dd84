#pragma once
// The commands, one function each: they give the program's exit status.

struct Invocation;
class Session;
class Terminal;

int listCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int infoCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int importCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int exportCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int backupCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int restoreCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int verifyCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int eraseCommand(const Invocation &invocation, Session &session, Terminal &terminal);
int firmwareCommand(const Invocation &invocation, Session &session, Terminal &terminal);
// Needs no session: it looks at the machine first and opens the device itself.
int doctorCommand(const Invocation &invocation, Terminal &terminal);
