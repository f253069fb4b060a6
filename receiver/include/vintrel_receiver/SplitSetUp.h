#pragma once

#include <vintrel_receiver/CmdTCPServer.h>

#include <cstdint>
#include <string>

// The receiver as the tool runs it: the greeting, a listen queue as long as
// the system allows, and every non-empty line made the one "Split" command,
// answered 200 with its text handed to onSplit. The window, the benchmarks
// and the tests set up their receivers here, so they measure and test the
// receiver the window runs.
//
// beforeCommand is the hook that makes a line the command; it is expected to
// call MakeSplitCommand. Call this on a server that is not active.
void SetUpSplitServer(TIdCmdTCPServer &server,
                      std::uint16_t port,
                      TIdCmdTCPServerBeforeCommandEvent beforeCommand,
                      TIdCommandEvent onSplit);

// Puts "Split " in front of a line, in place: the receiver reuses the string
// from line to line, so once it has room for the word no line allocates.
void MakeSplitCommand(std::string &line);
