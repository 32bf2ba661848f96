// What the terminal type that TERM names can do, from the terminfo database.
#pragma once

// False for "dumb" and for a type whose terminfo entry has no cursor
// addressing: such a terminal shows texts line by line and prints control
// sequences as they are. True where TERM is unset or its entry is not found,
// where the ANSI sequences that nearly every terminal takes are used.
bool terminalTypeAddressesCursor(const char* type);
