#include "json/json_value.h"

#include <algorithm>

namespace app_lib::json {

namespace {
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view k) const { return std::string_view(m.first) < k; }
};
}  // namespace

Object::Object(std::initializer_list<Member> members) {
  std::vector<Member> v(members);
  *this = from_unsorted(std::move(v));
}

std::vector<Object::Member>::const_iterator Object::lower(std::string_view key) const {
  return std::lower_bound(m_.begin(), m_.end(), key, KeyLess{});
}

const Value* Object::find(std::string_view key) const {
  auto it = lower(key);
  if (it != m_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Object::find(std::string_view key) { return const_cast<Value*>(static_cast<const Object*>(this)->find(key)); }

Value& Object::operator[](std::string_view key) {
  auto it = m_.begin() + (lower(key) - m_.cbegin());
  if (it != m_.end() && it->first == key) return it->second;
  return m_.insert(it, Member(std::string(key), Value()))->second;
}

void Object::insert_or_assign(std::string key, Value value) {
  auto it = m_.begin() + (lower(key) - m_.cbegin());
  if (it != m_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  m_.insert(it, Member(std::move(key), std::move(value)));
}

bool Object::erase(std::string_view key) {
  auto it = m_.begin() + (lower(key) - m_.cbegin());
  if (it == m_.end() || it->first != key) return false;
  m_.erase(it);
  return true;
}

Object Object::from_unsorted(std::vector<Member>&& members) {
  Object o;
  o.m_ = std::move(members);
  auto& m = o.m_;
  bool sorted = true;
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (!(m[i - 1].first < m[i].first)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return o;
  // Stable, so equal keys keep input order and the last one can win.
  std::stable_sort(m.begin(), m.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (out > 0 && m[out - 1].first == m[i].first) {
      m[out - 1].second = std::move(m[i].second);
    } else {
      if (out != i) m[out] = std::move(m[i]);
      ++out;
    }
  }
  m.resize(out);
  return o;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  if (auto* o = std::get_if<Object>(&v_)) return o->find(key);
  return nullptr;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object();
  return get<Object>()[key];
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array();
  get<Array>().push_back(std::move(v));
}

}  // namespace app_lib::json
