#pragma once
// Exceptions that handlers may raise. Every handler runs behind one guard that shows
// Message in the default exception box; the class tells what went wrong, Message says it.
//   Exception            base, carries the text shown to the operator
//   EConvertError        text that is not an integer
//   ERegistryException   a settings value of the wrong type, or unreadable
//   EAPDException        serial port failures (open, send, line lost)
//   EInOutError          capture-file failures

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class EAPDException : public Exception {
public:
    using Exception::Exception;
};

class EInOutError : public Exception {
public:
    using Exception::Exception;
};
