#pragma once

// The longest listen queue the system allows: what the kernel is set to
// (net.core.somaxconn) where it says, else SOMAXCONN. A listen queue shorter
// than a burst of connects drops handshakes, and the clients it drops believe
// they are connected while nobody greets them.
int SystemMaxListenQueue();
