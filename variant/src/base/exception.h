#pragma once
// The error types thrown everywhere in the system.
//
// InvalidArgument: a bad option, option value, argument or input.
// RuntimeError: every other failure while running.
// Texts raised by an algo begin with the algo's name, a colon and a blank.

#include <exception>
#include <string>

namespace talvoren {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class RuntimeError : public Exception {
public:
    using Exception::Exception;
    ~RuntimeError() override;
};

class InvalidArgument : public Exception {
public:
    using Exception::Exception;
    ~InvalidArgument() override;
};

}  // namespace talvoren
