#pragma once
// An in-memory secret store for tests, with injected failures and call counters.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace app_lib::platform::fake {

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override;
  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override;
  Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "memory"; }

  // Direct access to the items, bypassing injected failures and counters.
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string data);
  std::size_t size() const;

  // Injected failures: every later call of that operation fails with the error until cleared.
  void fail_reads(std::optional<SecretStoreError> e);
  void fail_writes(std::optional<SecretStoreError> e);
  void fail_removes(std::optional<SecretStoreError> e);
  // Makes every read sleep first, to widen race windows in concurrency tests.
  void set_read_delay(std::chrono::milliseconds d);
  // While held, every write waits (as for a prompt of the store's own) until let go.
  void hold_writes(bool held);

  int reads() const { return reads_.load(); }
  int writes() const { return writes_.load(); }
  int removes() const { return removes_.load(); }

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  std::optional<SecretStoreError> read_failure_, write_failure_, remove_failure_;
  std::chrono::milliseconds read_delay_{0};
  bool writes_held_ = false;
  std::condition_variable held_cv_;
  std::atomic<int> reads_{0}, writes_{0}, removes_{0};
};

}  // namespace app_lib::platform::fake
