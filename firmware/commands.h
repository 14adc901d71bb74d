// The monitor's command set: what each command line does and the help text.
#pragma once

// Runs one command line (NUL-terminated, without its CR). A line that names
// no command produces no output at all.
void run_command(const char* line);
