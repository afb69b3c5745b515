#pragma once
// Error types of the platform layer. Every error the layer raises derives from
// Exception, and what() is the message text exactly, ready to show to a user.

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// Stream errors: a file that cannot be opened, a read past the end.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Picture errors: a file that is not a picture this layer can read, or an
// operation the picture does not allow.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// Timers, windows and other operating-system resources.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The message texts, in one place so that tests and callers agree on them.
namespace rtl::msg {
inline constexpr const char* FOpenError = "Cannot open file %s";
inline constexpr const char* ReadError = "Stream read error";
inline constexpr const char* WriteError = "Stream write error";
inline constexpr const char* InvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* ScanLineRange = "Scan line index out of range";
inline constexpr const char* InvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* NoTimers = "Not enough timers available";

// FOpenError with the name put in.
std::string FormatFOpenError(const std::string& FileName);
}  // namespace rtl::msg
