#pragma once

#include <string>

// The receiver's two replies as a client reads them off the wire.
inline const std::string kGreeting = "200 Welcome\r\n";
inline const std::string kOk = "200 Ok\r\n";
