#include "platform/fake/memory_secret_store.h"

#include <thread>

namespace app_lib::platform::fake {

Result<std::optional<std::string>, SecretStoreError> MemorySecretStore::read(std::string_view service,
                                                                             std::string_view account) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mu_);
    delay = read_delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mu_);
  ++reads_;
  if (read_failure_) return unexpected(*read_failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Result<void, SecretStoreError> MemorySecretStore::write(std::string_view service, std::string_view account,
                                                        std::string_view data) {
  std::unique_lock lock(mu_);
  ++writes_;
  held_cv_.wait(lock, [&] { return !writes_held_; });
  if (write_failure_) return unexpected(*write_failure_);
  items_[{std::string(service), std::string(account)}] = std::string(data);
  return {};
}

Result<bool, SecretStoreError> MemorySecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  ++removes_;
  if (remove_failure_) return unexpected(*remove_failure_);
  return items_.erase({std::string(service), std::string(account)}) > 0;
}

std::optional<std::string> MemorySecretStore::get(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::put(std::string_view service, std::string_view account, std::string data) {
  std::lock_guard lock(mu_);
  items_[{std::string(service), std::string(account)}] = std::move(data);
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void MemorySecretStore::hold_writes(bool held) {
  std::lock_guard lock(mu_);
  writes_held_ = held;
  held_cv_.notify_all();
}

void MemorySecretStore::fail_reads(std::optional<SecretStoreError> e) {
  std::lock_guard lock(mu_);
  read_failure_ = std::move(e);
}
void MemorySecretStore::fail_writes(std::optional<SecretStoreError> e) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(e);
}
void MemorySecretStore::fail_removes(std::optional<SecretStoreError> e) {
  std::lock_guard lock(mu_);
  remove_failure_ = std::move(e);
}
void MemorySecretStore::set_read_delay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  read_delay_ = d;
}

}  // namespace app_lib::platform::fake
