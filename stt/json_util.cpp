/*
 * Wraps nlohmann's JSON so that callers see wrong forms as DecodeError and unwritable values as
 * EncodeError, with the key named where one is known. The require* functions go through
 * requireKey() and the optional* ones through hasValue(); both then share the to* converters, so
 * the kind checks are the same on either path. Reading text runs checkDepth() before the parser.
 */
#include "stt/json_util.h"

#include <cmath>
#include <limits>

namespace quorilo::stt::json {

namespace {
// Being noreturn, it lets toInt() end without a return value. A call with port and missing reads:
// "port": missing.
[[noreturn]] void fail(std::string_view key, std::string_view why) {
    throw DecodeError("\"" + std::string(key) + "\": " + std::string(why));
}
}  // namespace

const Json& requireObject(const Json& j, std::string_view what) {
    if (!j.is_object()) fail(what, "expected an object");
    return j;
}

// In anything but an object find() returns end(), so the answer is false and the optional* readers
// give nullopt rather than an error.
bool hasValue(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

// The reference points into obj and is valid only as long as that value lives unchanged.
const Json& requireKey(const Json& obj, std::string_view key) {
    if (!obj.is_object()) fail(key, "expected an object around it");
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) fail(key, "missing");
    return *it;
}

int64_t toInt(const Json& v, std::string_view key) {
    // nlohmann counts unsigned values as integers too, so test them first.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // 9223372036854775808 is one past the largest int64_t and would turn negative in the cast.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(key, "integer out of range");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        // 3.0 reads as 3; a fraction or a value outside 64 bits does not.
        double d = v.get<double>();
        // The upper bound is strict because 2^63 is exact as a double but does not fit, and
        // casting it would be undefined. 2.5 fails the floor test.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
        fail(key, "expected a whole number");
    }
    fail(key, "expected an integer");
}

double toNumber(const Json& v, std::string_view key) {
    if (!v.is_number()) fail(key, "expected a number");
    // Integers are accepted too: 3 reads as 3.0, and beyond 2^53 they may be rounded.
    return v.get<double>();
}

std::string toString(const Json& v, std::string_view key) {
    if (!v.is_string()) fail(key, "expected a string");
    return v.get<std::string>();
}

bool toBool(const Json& v, std::string_view key) {
    if (!v.is_boolean()) fail(key, "expected a Boolean");
    return v.get<bool>();
}

int64_t requireInt(const Json& obj, std::string_view key) { return toInt(requireKey(obj, key), key); }
double requireNumber(const Json& obj, std::string_view key) { return toNumber(requireKey(obj, key), key); }
std::string requireString(const Json& obj, std::string_view key) { return toString(requireKey(obj, key), key); }
bool requireBool(const Json& obj, std::string_view key) { return toBool(requireKey(obj, key), key); }

const Json& requireArray(const Json& obj, std::string_view key) {
    const Json& v = requireKey(obj, key);
    if (!v.is_array()) fail(key, "expected an array");
    return v;
}

std::optional<int64_t> optionalInt(const Json& obj, std::string_view key) {
    if (!hasValue(obj, key)) return std::nullopt;
    // A value that is present but of the wrong kind still throws; only absence or null gives
    // nullopt.
    return toInt(obj.at(key), key);
}
std::optional<double> optionalNumber(const Json& obj, std::string_view key) {
    if (!hasValue(obj, key)) return std::nullopt;
    return toNumber(obj.at(key), key);
}
std::optional<std::string> optionalString(const Json& obj, std::string_view key) {
    if (!hasValue(obj, key)) return std::nullopt;
    return toString(obj.at(key), key);
}
std::optional<bool> optionalBool(const Json& obj, std::string_view key) {
    if (!hasValue(obj, key)) return std::nullopt;
    return toBool(obj.at(key), key);
}

Json finite(double value, std::string_view key) {
    if (!std::isfinite(value)) throw EncodeError("\"" + std::string(key) + "\": not a finite number");
    return Json(value);
}

namespace {
// Refuses text whose brackets nest deeper than maxDepth; brackets inside strings
// do not count. Malformed text is left for the parser to report.
void checkDepth(std::string_view text, int maxDepth) {
    // Both bracket kinds share one counter: with maxDepth 1, "[{" throws at the brace, while
    // "[][]" passes because the depth returns to 0 in between.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string. A backslash at the very
            // end just finishes the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) throw DecodeError("nested deeper than " + std::to_string(maxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            // May drop below zero on a stray closing bracket, which the parser then rejects.
            --depth;
        }
    }
}
}  // namespace

Json parse(std::string_view text, int maxDepth) {
    // Has to run before the parser builds the value, as it is the built value's depth that costs
    // stack later.
    checkDepth(text, maxDepth);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
}

std::string dumpPretty(const Json& j) {
    try {
        // The strict handler throws on invalid UTF-8 instead of replacing or dropping bytes;
        // `false` leaves non-ASCII characters unescaped.
        return j.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw EncodeError(e.what());
    }
}

std::string dumpCompact(const Json& j) {
    try {
        // An indent of -1 puts everything on one line without added blanks.
        return j.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw EncodeError(e.what());
    }
}

}  // namespace quorilo::stt::json
