#pragma once
// The two modes of the command line, on descriptors 0, 1 and 2. Each throws what fails (an
// Exception with the message the user sees); the caller reports it.
#include "cli/command_line.h"

// --colour MIN MAX VALUE, or MIN MAX - for a colour a line for each value on standard input.
void RunColour(const ColourRequest& request);

// --render GRID --output FILE: the field picture of any grid, streamed where the format lets.
void RunRender(const RenderRequest& request);
