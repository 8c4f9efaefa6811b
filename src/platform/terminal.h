#pragma once
/// One-key reads for the confirmation prompt.

/// The character of Ctrl-C, the interrupt key.
constexpr int kInterruptKey = 0x03;

/// Waits for one key from the controlling terminal (non-canonical, Ctrl-C
/// read as a character), or one byte of standard input without a terminal,
/// echoes it to standard output (whose buffered text the caller has
/// written out) and gives it. End of input or an error
/// gives 'N'; an interrupt while it waits gives kInterruptKey, as Ctrl-C
/// typed does (neither is echoed).
int ReadOneKey();

/// True when standard output is a terminal.
bool StandardOutputIsTerminal();
