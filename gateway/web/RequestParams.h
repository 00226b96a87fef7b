// The parameter list of a request: its header lines as name and value, split at the first
// ":", looked up without regard to case, the first line of a name counting. Values keep the
// blank that usually follows the colon; commands trim them or compare them untrimmed with
// literals such as " Enum". Texts are converted from cp1251 to UTF-8 when the list is built.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class RequestParams {
public:
    explicit RequestParams(const std::vector<std::string>& headerLinesCp1251);

    bool Has(std::string_view name) const;
    // The untrimmed value; empty when the parameter is missing.
    std::string Raw(std::string_view name) const;
    // The value with blanks and control characters removed at both ends.
    std::string Trimmed(std::string_view name) const;

    // Integer readings of the streaming and forwarded commands (32-bit, the toolkit's
    // conversion): nullopt when the line is missing, the value does not convert, or
    // (NonNegative) it is negative.
    std::optional<std::int32_t> Integer(std::string_view name, bool trimmed) const;
    std::optional<std::int64_t> Integer64(std::string_view name, bool trimmed) const;
    std::optional<std::uint32_t> NonNegative(std::string_view name, bool trimmed) const;
    std::optional<bool> Boolean(std::string_view name) const; // trimmed

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    const std::string* Find(std::string_view name) const;
};

} // namespace pellmar
