/*
 * Each constructor builds the whole message for the base class, then keeps the bare number in its
 * own field.
 */
#include <vintrel_receiver/Exceptions.h>

EIdCouldNotBindSocket::EIdCouldNotBindSocket(std::uint16_t port)
    : EIdException("Could not bind socket. Address and port are already in use."), port_(port)
{
}

EIdSocketError::EIdSocketError(int lastError, const std::string &description)
    : EIdException("Socket Error # " + std::to_string(lastError) + "\r\n" + description), lastError_(lastError)
{
}
