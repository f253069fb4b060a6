#pragma once

// Processors the calling thread may run on (Linux: its affinity mask), at
// least 1.
unsigned ProcessorsToRunOn();
