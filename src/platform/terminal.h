#pragma once
/// One-key reads for the confirmation prompt.

/// Waits for one key from the controlling terminal (non-canonical, Ctrl-C
/// read as a character), or one byte of standard input without a terminal,
/// echoes it to standard output and gives it. End of input or an error
/// gives 'N'.
int ReadOneKey();

/// True when standard output is a terminal.
bool StandardOutputIsTerminal();
