#pragma once

// The keyboard, for the one moment the system waits for the user: the key
// prompt after a run-time error on a console. Also the two questions that
// start-up asks once, whether the standard input and the standard output are
// the console (a terminal).

namespace borderwright::host {

/// Whether the standard input is a terminal.
bool StandardInputIsTerminal() noexcept;
/// Whether the standard output is a terminal.
bool StandardOutputIsTerminal() noexcept;

/// Waits for one key on the standard input, a terminal: pauses about
/// `pause_ms`, discards every key typed so far, then reads one key with echo
/// and line mode off (the several bytes that one key sends count as one) and
/// puts the terminal mode back. A terminating signal meanwhile restores the
/// mode too. Returns 0, or the errno of the failing terminal call; the end
/// of the input counts as a key.
int WaitForKey(int pause_ms) noexcept;

}  // namespace borderwright::host
