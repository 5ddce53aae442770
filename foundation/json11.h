#pragma once
// JSON values with json11's interface, parsed by nlohmann/json.
//
// Values are immutable and share their contents, so copies are cheap and the
// references returned by operator[] stay valid while the parent value lives.
// Missing or wrong-typed members read as null, 0, false, "" or empty.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json11 {

enum JsonParse { STANDARD, COMMENTS };

class Json final {
public:
    enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

    using array = std::vector<Json>;
    using object = std::map<std::string, Json>;
    using shape = std::initializer_list<std::pair<std::string, Type>>;

    Json() noexcept = default;
    Json(std::nullptr_t) noexcept {}
    Json(double value);
    Json(int value);
    Json(long long value);
    Json(bool value);
    Json(const std::string& value);
    Json(std::string&& value);
    Json(const char* value);  // a null pointer reads as ""
    Json(std::string_view value);
    Json(const array& values);
    Json(array&& values);
    Json(const object& values);
    Json(object&& values);

    // Other integer types (long, unsigned, ...) become numbers without ambiguity.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, int> && !std::same_as<T, long long>) Json(T value)
        : Json(from_integral(value))
    {
    }

    // Anything with a to_json() member.
    template <class T, class = decltype(&T::to_json)>
    Json(const T& t) : Json(t.to_json())
    {
    }

    // Map-like containers keyed by strings.
    template <class M>
    requires(std::is_constructible_v<std::string, decltype(std::declval<M>().begin()->first)>&&
                 std::is_constructible_v<Json, decltype(std::declval<M>().begin()->second)>) Json(const M& m)
        : Json(object(m.begin(), m.end()))
    {
    }

    // Vector-like containers.
    template <class V>
    requires(std::is_constructible_v<Json, decltype(*std::declval<V>().begin())> &&
             !std::is_constructible_v<std::string, const V&>) Json(const V& v)
        : Json(array(v.begin(), v.end()))
    {
    }

    // Keeps a stray pointer from silently becoming a bool.
    Json(void*) = delete;

    Type type() const noexcept;

    bool is_null() const noexcept { return type() == NUL; }
    bool is_number() const noexcept { return type() == NUMBER; }
    bool is_bool() const noexcept { return type() == BOOL; }
    bool is_string() const noexcept { return type() == STRING; }
    bool is_array() const noexcept { return type() == ARRAY; }
    bool is_object() const noexcept { return type() == OBJECT; }

    // Numbers: 0 unless NUMBER. Fractions truncate; out-of-range values clamp.
    double number_value() const noexcept;
    int int_value() const noexcept;
    long long int64_value() const noexcept;
    bool bool_value() const noexcept;
    const std::string& string_value() const noexcept;
    const array& array_items() const noexcept;
    const object& object_items() const noexcept;

    // A missing element or member, or a value of another type, gives a null Json.
    const Json& operator[](std::size_t i) const noexcept;
    const Json& operator[](const std::string& key) const noexcept;

    // json11's text form: sorted keys, ": " and ", " separators.
    void dump(std::string& out) const;
    std::string dump() const
    {
        std::string out;
        dump(out);
        return out;
    }

    // Never throws: on failure returns a null Json and sets err (cleared on success).
    static Json parse(const std::string& in, std::string& err, JsonParse strategy = JsonParse::STANDARD);
    static Json parse(const char* in, std::string& err, JsonParse strategy = JsonParse::STANDARD);

    // Numbers compare by value (1 == 1.0); other types by type, then contents.
    bool operator==(const Json& rhs) const noexcept;
    bool operator<(const Json& rhs) const noexcept;
    bool operator!=(const Json& rhs) const noexcept { return !(*this == rhs); }
    bool operator<=(const Json& rhs) const noexcept { return !(rhs < *this); }
    bool operator>(const Json& rhs) const noexcept { return rhs < *this; }
    bool operator>=(const Json& rhs) const noexcept { return !(*this < rhs); }

    // True when this is an object whose listed members have the listed types.
    bool has_shape(const shape& types, std::string& err) const;

    struct node;

private:
    template <class T>
    static Json from_integral(T value)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long long)) {
            if (value > static_cast<T>(0x7fffffffffffffffLL))
                return Json(static_cast<double>(value));
        }
        return Json(static_cast<long long>(value));
    }

    std::shared_ptr<const node> ptr_;  // null for NUL
};

}  // namespace json11
