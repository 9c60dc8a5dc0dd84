#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <ZVKDevice/ZVKNumber.h>

#include <optional>

std::shared_ptr<ZVKFirmwareVersion> ZVKFirmwareVersion::versionWithMajor(uint64_t major, uint64_t minor, uint64_t patch,
                                                                         char variant)
{
    if (major == 0 && minor == 0 && patch == 0)
        return nullptr;
    std::shared_ptr<ZVKFirmwareVersion> version(new ZVKFirmwareVersion);
    version->major_ = major;
    version->minor_ = minor;
    version->patch_ = patch;
    version->variant_ = variant;
    return version;
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Drops one line terminator at the very end, as the end anchor of a regular expression
// lets one stand there: LF, VT, FF, CR, CR LF, and in UTF-8 NEL, LINE and PARAGRAPH SEPARATOR.
std::string_view withoutFinalLineTerminator(std::string_view text)
{
    for (const std::string_view terminator : {"\r\n", "\u0085", "\u2028", "\u2029"}) {
        if (text.ends_with(terminator))
            return text.substr(0, text.size() - terminator.size());
    }
    if (!text.empty() && std::string_view("\n\v\f\r").find(text.back()) != std::string_view::npos)
        return text.substr(0, text.size() - 1);
    return text;
}

// Takes a run of ASCII digits off the front of text.
std::string_view takeDigits(std::string_view &text)
{
    size_t length = 0;
    while (length < text.size() && isDigit(text[length]))
        ++length;
    const std::string_view digits = text.substr(0, length);
    text.remove_prefix(length);
    return digits;
}

// Reads a digit run as a number; nothing when it does not fit 64 bits.
std::optional<uint64_t> readNumber(std::string_view digits)
{
    const std::optional<ZVKNumber> number = ZVKNumber::numberWithString(digits);
    if (!number || !number->isExactInteger())
        return std::nullopt;
    return number->unsignedLongLongValue();
}

} // namespace

std::shared_ptr<ZVKFirmwareVersion> ZVKFirmwareVersion::versionFromString(std::string_view text)
{
    // The grammar: digits, up to two more ".digits", then at most one letter a to z.
    std::string_view rest = withoutFinalLineTerminator(text);
    const std::string_view majorDigits = takeDigits(rest);
    if (majorDigits.empty())
        return nullptr;
    std::string_view minorDigits = "0";
    std::string_view patchDigits = "0";
    for (std::string_view *digits : {&minorDigits, &patchDigits}) {
        if (!rest.starts_with('.'))
            break;
        rest.remove_prefix(1);
        *digits = takeDigits(rest);
        if (digits->empty())
            return nullptr;
    }
    char variant = 0;
    if (!rest.empty() && rest.front() >= 'a' && rest.front() <= 'z') {
        variant = rest.front();
        rest.remove_prefix(1);
    }
    if (!rest.empty())
        return nullptr;

    const std::optional<uint64_t> major = readNumber(majorDigits);
    const std::optional<uint64_t> minor = readNumber(minorDigits);
    const std::optional<uint64_t> patch = readNumber(patchDigits);
    if (!major || !minor || !patch)
        return nullptr;
    return versionWithMajor(*major, *minor, *patch, variant);
}

bool ZVKFirmwareVersion::isEqualToOrBetterThan(const ZVKFirmwareVersion &other) const
{
    if (major_ != other.major_)
        return major_ > other.major_;
    if (minor_ != other.minor_)
        return minor_ > other.minor_;
    if (patch_ != other.patch_)
        return patch_ > other.patch_;
    // Letters compare as signed character codes whatever the platform's char is.
    return static_cast<int8_t>(variant_) >= static_cast<int8_t>(other.variant_);
}

std::string ZVKFirmwareVersion::description() const
{
    std::string text = std::to_string(major_);
    if (patch_ != 0)
        text += '.' + std::to_string(minor_) + '.' + std::to_string(patch_);
    else if (minor_ != 0)
        text += '.' + std::to_string(minor_);
    if (variant_ != 0)
        text += variant_;
    return text;
}
