#pragma once
// Error types of the platform layer. Every error the layer raises derives from
// Exception, and what() is the message text exactly, ready to show to a user.
// Detail() says which rule raised it, where the raiser names one: many rules share
// one message, and logs and tests need to tell them apart without the user seeing
// more than the message.

#include <exception>
#include <string>
#include <utility>

namespace pixelsheet {

class Exception : public std::exception {
public:
    explicit Exception(std::string Message, std::string Detail = {})
        : FMessage(std::move(Message)), FDetail(std::move(Detail))
    {
    }
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    // Never part of what(); empty when the raiser names no rule.
    const std::string& Detail() const noexcept { return FDetail; }

private:
    std::string FMessage;
    std::string FDetail;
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

// The heap could not supply a block. Raised in place of std::bad_alloc where a
// person will read the message.
class EOutOfMemory : public Exception {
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
// Short enough to be kept inside the string object, so raising it needs no heap.
inline constexpr const char* OutOfMemory = "Out of memory";

// FOpenError with the name put in.
std::string FormatFOpenError(const std::string& FileName);
}  // namespace rtl::msg

}  // namespace pixelsheet
