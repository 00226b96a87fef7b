/*
 * Builds a name/value list from the request's header lines and answers typed lookups against it.
 * The constructor splits each line at its first colon, skips lines without one and converts both
 * halves from cp1251. Find scans the list in order with an ASCII case-insensitive compare, and
 * every accessor goes through it. The integer and boolean readers return nothing both for a
 * missing name and for a value the conversion refuses.
 */
#include "gateway/web/RequestParams.h"

#include "platform/Cp1251.h"
#include "platform/ToInt.h"


namespace pellmar {
namespace {
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters are folded; the bytes of converted Cyrillic names must match exactly.
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

RequestParams::RequestParams(const std::vector<std::string>& headerLinesCp1251) {
    entries_.reserve(headerLinesCp1251.size());
    for (const auto& line : headerLinesCp1251) {
        // Splits at the first colon only: "Host: a:8080" gives the name "Host" and the value "
        // a:8080".
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        entries_.emplace_back(FromCp1251(line.substr(0, colon)), FromCp1251(line.substr(colon + 1)));
    }
}

const std::string* RequestParams::Find(std::string_view name) const {
    for (const auto& [n, v] : entries_)
        if (EqualNoCase(n, name))
            return &v;
    return nullptr;
}

bool RequestParams::Has(std::string_view name) const { return Find(name) != nullptr; }

std::string RequestParams::Raw(std::string_view name) const {
    const auto* v = Find(name);
    // A missing parameter and an empty value both give ""; Has tells them apart.
    return v ? *v : std::string();
}

std::string RequestParams::Trimmed(std::string_view name) const {
    return std::string(Trim(Raw(name)));
}

std::optional<std::int32_t> RequestParams::Integer(std::string_view name, bool trimmed) const {
    const auto* v = Find(name);
    if (!v)
        return std::nullopt;
    return TryToInt(trimmed ? Trim(*v) : std::string_view(*v));
}

std::optional<std::int64_t> RequestParams::Integer64(std::string_view name, bool trimmed) const {
    const auto* v = Find(name);
    if (!v)
        return std::nullopt;
    return TryToInt64(trimmed ? Trim(*v) : std::string_view(*v));
}

std::optional<std::uint32_t> RequestParams::NonNegative(std::string_view name, bool trimmed) const {
    auto v = Integer(name, trimmed);
    // This uses the 32-bit reading, so values above 2147483647 fail here although they would fit
    // in uint32.
    if (!v || *v < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<bool> RequestParams::Boolean(std::string_view name) const {
    const auto* v = Find(name);
    if (!v)
        return std::nullopt;
    // The value is always trimmed before conversion, so " true" is read like "true".
    return TryToBool(Trim(*v));
}

} // namespace pellmar
