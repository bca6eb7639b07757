// The port settings from the command line, in the fixed-column form COM1:9600,N,8,1.
#pragma once

// Reads PortArgument (leading blanks removed in place) into PortSettings, or writes one
// of four messages and ends the program with exit code 0.
void ParsePortArgument();
