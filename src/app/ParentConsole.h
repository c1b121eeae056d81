#pragma once
// Where the command-line runs write. On Windows the programs are built as
// window programs, which get no console of their own: started from a
// command prompt, their output would go nowhere. Elsewhere nothing needs
// doing.

namespace ParentConsole {

// Sends standard output and standard error that lead nowhere to the console
// of the process that started this one, when it has one. Output already
// going to a file or a pipe stays there.
void Use();

} // namespace ParentConsole
