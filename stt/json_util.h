#pragma once
// Strict JSON reading and safe writing shared by every file form of the program:
// required keys must be present with a value of their kind, optional keys may be
// absent or null, integers must be whole and fit 64 bits, and non-finite numbers
// are never written (nlohmann would silently write them as null).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorilo::stt::json {

using Json = nlohmann::json;

// A file or object that does not have the required form.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that JSON cannot carry (NaN, infinity).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const Json& requireObject(const Json& j, std::string_view what);
const Json& requireKey(const Json& obj, std::string_view key);  // present and not null
bool hasValue(const Json& obj, std::string_view key);           // present and not null

int64_t toInt(const Json& v, std::string_view key);
double toNumber(const Json& v, std::string_view key);
std::string toString(const Json& v, std::string_view key);
bool toBool(const Json& v, std::string_view key);

int64_t requireInt(const Json& obj, std::string_view key);
double requireNumber(const Json& obj, std::string_view key);
std::string requireString(const Json& obj, std::string_view key);
bool requireBool(const Json& obj, std::string_view key);
const Json& requireArray(const Json& obj, std::string_view key);

std::optional<int64_t> optionalInt(const Json& obj, std::string_view key);
std::optional<double> optionalNumber(const Json& obj, std::string_view key);
std::optional<std::string> optionalString(const Json& obj, std::string_view key);
std::optional<bool> optionalBool(const Json& obj, std::string_view key);

// A finite number as JSON; throws EncodeError otherwise.
Json finite(double value, std::string_view key);

// The deepest nesting of arrays and objects any file of the program may hold.
// Deeper text is refused before parsing: copying or writing such a value would
// recurse once per level and overflow the stack.
inline constexpr int kMaxDepth = 64;

// Parses text, throwing DecodeError (never nlohmann's own exceptions), also for
// text nested deeper than maxDepth.
Json parse(std::string_view text, int maxDepth = kMaxDepth);

// Pretty form: two-space indent, keys sorted, "/" not escaped, UTF-8 kept.
std::string dumpPretty(const Json& j);
// Compact form.
std::string dumpCompact(const Json& j);

}  // namespace quorilo::stt::json
