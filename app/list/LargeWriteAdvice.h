#pragma once

#include <cstddef>

// A block of many megabytes about to be written once, such as the text of a
// large selection, is best backed by huge pages: each small page would cost
// a fault of its own. Does nothing where the system has no such advice.
void AdviseLargeWrite(void *data, std::size_t size);
