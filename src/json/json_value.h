#pragma once
// The generic JSON value: null, flag, number (u64 / i64 / double as read), string, array, object.
// Objects keep their members sorted by key in byte order; setting a present key replaces its value.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app_lib::json {

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Defined below Value: the size of a vector needs its element type complete.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  iterator begin() noexcept { return m_.begin(); }
  iterator end() noexcept { return m_.end(); }
  const_iterator begin() const noexcept { return m_.begin(); }
  const_iterator end() const noexcept { return m_.end(); }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts null when the key is absent.
  Value& operator[](std::string_view key);
  // Replaces the value of a present key.
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  // Takes members in any order; a key given twice keeps its last value.
  static Object from_unsorted(std::vector<Member>&& members);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member>::const_iterator lower(std::string_view key) const;
  std::vector<Member> m_;
};

class Value {
 public:
// GCC 12 takes scoped enumerators for declarations shadowing the namespace's Array and Object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Type : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
#pragma GCC diagnostic pop

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
  noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_bool() const noexcept { return type() == Type::Bool; }
  bool is_number() const noexcept { return type() == Type::U64 || type() == Type::I64 || type() == Type::F64; }
  bool is_u64() const noexcept { return type() == Type::U64; }
  bool is_i64() const noexcept { return type() == Type::I64; }
  bool is_f64() const noexcept { return type() == Type::F64; }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_object() const noexcept { return type() == Type::Object; }

  // Number views: an integer read as unsigned or signed, when it fits; any number as double.
  std::optional<std::int64_t> as_i64() const noexcept;
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<double> as_f64() const noexcept;

  // Typed access; taking the wrong kind is a broken invariant and throws std::logic_error.
  bool get_bool() const { return get<bool>(); }
  std::uint64_t get_u64() const { return get<std::uint64_t>(); }
  std::int64_t get_i64() const { return get<std::int64_t>(); }
  double get_f64() const { return get<double>(); }
  const std::string& get_string() const { return get<std::string>(); }
  std::string& get_string() { return get<std::string>(); }
  const Array& get_array() const { return get<Array>(); }
  Array& get_array() { return get<Array>(); }
  const Object& get_object() const { return get<Object>(); }
  Object& get_object() { return get<Object>(); }

  // Member lookup; null when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  // Object member access; a null value becomes an empty object first.
  Value& operator[](std::string_view key);
  // Array append; a null value becomes an empty array first.
  void push_back(Value v);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  template <class T>
  const T& get() const {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw std::logic_error("json::Value holds another kind");
  }
  template <class T>
  T& get() {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw std::logic_error("json::Value holds another kind");
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

inline bool operator==(const Object& a, const Object& b) { return a.m_ == b.m_; }
inline std::size_t Object::size() const noexcept { return m_.size(); }
inline bool Object::empty() const noexcept { return m_.empty(); }

}  // namespace app_lib::json
