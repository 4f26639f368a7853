#include "analytics/embedding/engine.h"

#include <onnxruntime_cxx_api.h>

#include <fcntl.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "analytics/embedding/ort_env.h"
#include "analytics/embedding/tokenizer.h"
#include "base/file_io.h"
#include "base/logging.h"
#include "json/json.h"

namespace app_lib::analytics::phase1::embeddings {

// The set-up counts a model as in place exactly when the engine finds every file it reads.
static_assert(std::is_permutation(std::begin(kModelFiles), std::end(kModelFiles), model_setup::kRequiredFiles.begin(),
                                  model_setup::kRequiredFiles.end()));

std::filesystem::path model_cache_dir(const std::filesystem::path& data_dir) {
  return model_setup::cache_dir(data_dir);
}

unsigned default_intra_op_threads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, 4u);
}

runtime::Guard& engine_permit() {
  static runtime::Guard g;
  return g;
}

struct EmbeddingEngine::Impl {
  runtime::Guard::Permit permit;  // first member: released after the session is gone
  EngineOptions options;
  std::optional<Tokenizer> tokenizer;
  std::unique_ptr<Ort::Session> session;
  std::string output_name;
  bool has_token_types = false;
  std::size_t hidden = 0;

  explicit Impl(runtime::Guard::Permit p) : permit(std::move(p)) {}

  // One padded run over texts of similar length; vectors go to out[index].
  Res<void> run(const std::vector<std::vector<int64_t>>& ids, const std::vector<std::size_t>& group,
                std::vector<std::vector<float>>& out, const CancellationToken& cancel) {
    std::size_t len = 0;
    for (std::size_t i : group) len = std::max(len, ids[i].size());
    const std::size_t batch = group.size();
    std::vector<int64_t> input(batch * len, tokenizer->pad_id()), mask(batch * len, 0), types(batch * len, 0);
    for (std::size_t r = 0; r < batch; ++r) {
      const auto& row = ids[group[r]];
      std::copy(row.begin(), row.end(), input.begin() + static_cast<std::ptrdiff_t>(r * len));
      std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(r * len), row.size(), 1);
    }
    const std::array<int64_t, 2> shape{static_cast<int64_t>(batch), static_cast<int64_t>(len)};
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> in;
    std::vector<const char*> names{"input_ids", "attention_mask"};
    in.push_back(Ort::Value::CreateTensor<int64_t>(mem, input.data(), input.size(), shape.data(), shape.size()));
    in.push_back(Ort::Value::CreateTensor<int64_t>(mem, mask.data(), mask.size(), shape.data(), shape.size()));
    if (has_token_types) {
      names.push_back("token_type_ids");
      in.push_back(Ort::Value::CreateTensor<int64_t>(mem, types.data(), types.size(), shape.data(), shape.size()));
    }
    Ort::RunOptions run_options;
    auto stop = cancel.on_cancel([&run_options] { run_options.SetTerminate(); });
    const char* out_name = output_name.c_str();
    std::vector<Ort::Value> result;
    try {
      result = session->Run(run_options, names.data(), in.data(), in.size(), &out_name, 1);
    } catch (const Ort::Exception& e) {
      cancel.throw_if_cancelled();
      return fail(fmt::format("inference failed: {}", e.what()));
    }
    auto info = result.at(0).GetTensorTypeAndShapeInfo();
    const auto dims = info.GetShape();
    if (dims.size() != 3 || dims[0] != shape[0] || dims[1] != shape[1] || static_cast<std::size_t>(dims[2]) != hidden)
      return fail(fmt::format("model output {} has shape [{}], expected [{}, {}, {}]", output_name,
                              fmt::join(dims, ", "), batch, len, hidden));
    const float* h = result[0].GetTensorData<float>();
    for (std::size_t r = 0; r < batch; ++r) {
      std::vector<float> v(hidden, 0.0f);
      float count = 0.0f;
      for (std::size_t t = 0; t < len; ++t) {
        if (!mask[r * len + t]) continue;
        const float* row = h + (r * len + t) * hidden;
        for (std::size_t d = 0; d < hidden; ++d) v[d] += row[d];
        count += 1.0f;
      }
      const float inv = 1.0f / std::max(count, 1e-9f);
      float norm = 0.0f;
      for (float& x : v) {
        x *= inv;
        norm += x * x;
      }
      norm = std::max(std::sqrt(norm), 1e-12f);
      for (float& x : v) x /= norm;
      out[group[r]] = std::move(v);
    }
    return {};
  }
};

namespace {

Res<std::string> read_model_file(const std::filesystem::path& path) {
  auto r = file_io::read_if_exists(path);
  const std::string what = fmt::format("read {}", path.string());
  if (!r) return unexpected(std::move(r).error().context(what));
  if (!*r) return fail(what, file_io::os_error(ENOENT));
  return std::move(**r);
}

// model.onnx is only opened here: ONNX Runtime reads it from its path, so that its bytes are not
// held by us beside the runtime's parsed copy and its weights while the session is built.
Res<void> check_model_file(const std::filesystem::path& path) {
  auto fd = file_io::open(path, O_RDONLY);
  if (!fd) return unexpected(std::move(fd).error().context(fmt::format("read {}", path.string())));
  return {};
}

Res<std::size_t> hidden_size(std::string_view config_json) {
  auto v = json::parse_value(config_json);
  if (!v) return fail(fmt::format("config.json: {}", v.error().text()));
  const json::Value* h = v->find("hidden_size");
  if (!h || !h->as_u64() || *h->as_u64() == 0) return fail("config.json: no hidden_size");
  return static_cast<std::size_t>(*h->as_u64());
}

}  // namespace

EmbeddingEngine::EmbeddingEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EmbeddingEngine::EmbeddingEngine(EmbeddingEngine&&) noexcept = default;
EmbeddingEngine& EmbeddingEngine::operator=(EmbeddingEngine&&) noexcept = default;
EmbeddingEngine::~EmbeddingEngine() {
  if (!impl_) return;
  impl_.reset();
  // The allocator keeps most of what the model freed (it was read and run on pool threads, each
  // with its own heap): give that back at once.
  malloc_trim(0);
}

std::size_t EmbeddingEngine::dimension() const { return impl_->hidden; }

Res<EmbeddingEngine> EmbeddingEngine::create(const std::filesystem::path& cache_dir, EngineOptions options) {
  auto permit = engine_permit().acquire(options.cancel);
  if (!permit) throw TaskCancelled();
  auto impl = std::make_unique<Impl>(std::move(*permit));
  impl->options = std::move(options);

  const std::filesystem::path folder = cache_dir / kModelFolder;
  log::info(kLogTarget, "[embeddings] Initializing model from {}", folder.string());
  std::vector<std::string> files;
  for (std::string_view name : kModelFiles) {
    if (name == kModelFiles[0]) {
      if (auto opened = check_model_file(folder / name); !opened) return unexpected(std::move(opened).error());
      files.emplace_back();
      continue;
    }
    auto bytes = read_model_file(folder / name);
    if (!bytes) return unexpected(std::move(bytes).error());
    files.push_back(std::move(*bytes));
  }
  auto hidden = hidden_size(files[2]);
  if (!hidden) return unexpected(hidden.error());
  impl->hidden = *hidden;
  auto tok = Tokenizer::from_files(files[1], files[3], files[4]);
  if (!tok) return unexpected(tok.error());
  impl->tokenizer.emplace(std::move(*tok));

  Ort::SessionOptions so;
  so.SetIntraOpNumThreads(
      static_cast<int>(impl->options.intra_op_threads ? impl->options.intra_op_threads : default_intra_op_threads()));
  so.SetInterOpNumThreads(1);
  so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  so.AddConfigEntry("session.intra_op.allow_spinning", "0");
  try {
    impl->session = std::make_unique<Ort::Session>(onnx::env(), (folder / kModelFiles[0]).c_str(), so);
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("load model.onnx: {}", e.what()));
  }
  files.clear();  // the graph lives in the session now
  files.shrink_to_fit();

  Ort::Session& s = *impl->session;
  Ort::AllocatorWithDefaultOptions alloc;
  bool ids = false, mask = false;
  for (std::size_t i = 0; i < s.GetInputCount(); ++i) {
    const std::string name = s.GetInputNameAllocated(i, alloc).get();
    if (name == "input_ids")
      ids = true;
    else if (name == "attention_mask")
      mask = true;
    else if (name == "token_type_ids")
      impl->has_token_types = true;
    else
      return fail(fmt::format("model.onnx: unexpected input {}", name));
  }
  if (!ids || !mask) return fail("model.onnx: inputs input_ids and attention_mask are required");
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < s.GetOutputCount(); ++i) {
    const std::string name = s.GetOutputNameAllocated(i, alloc).get();
    if (name == "last_hidden_state" || name == "token_embeddings") {
      chosen = i;
      impl->output_name = name;
      break;
    }
  }
  if (!chosen) return fail("model.onnx: no output last_hidden_state");
  const auto out_shape = s.GetOutputTypeInfo(*chosen).GetTensorTypeAndShapeInfo().GetShape();
  if (out_shape.size() != 3) return fail("model.onnx: the token output is not [batch, tokens, hidden]");
  if (out_shape[2] > 0 && static_cast<std::size_t>(out_shape[2]) != impl->hidden)
    return fail(fmt::format("model.onnx: hidden size {} differs from config.json's {}", out_shape[2], impl->hidden));

  log::info(kLogTarget, "[embeddings] Model initialized");
  return EmbeddingEngine(std::move(impl));
}

Res<std::vector<std::vector<float>>> EmbeddingEngine::embed_batch(const std::vector<std::string>& texts) {
  return embed_batch(texts, impl_->options.cancel);
}

Res<std::vector<std::vector<float>>> EmbeddingEngine::embed_batch(const std::vector<std::string>& texts,
                                                                  const CancellationToken& cancel) {
  Impl& m = *impl_;
  std::vector<std::vector<int64_t>> ids;
  ids.reserve(texts.size());
  for (const auto& t : texts) ids.push_back(m.tokenizer->encode(t));
  std::vector<std::vector<float>> out(texts.size());
  const EngineOptions& o = m.options;
  const std::size_t per_batch = std::max<std::size_t>(1, o.max_batch_texts);
  for (std::size_t b0 = 0; b0 < texts.size(); b0 += per_batch) {
    const std::size_t b1 = std::min(texts.size(), b0 + per_batch);
    std::vector<std::size_t> order(b1 - b0);
    std::iota(order.begin(), order.end(), b0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ids[a].size() < ids[b].size(); });
    std::vector<std::size_t> group;
    for (std::size_t i : order) {
      // Ascending lengths: the newcomer sets the padded length of the group.
      const std::size_t len = ids[i].size(), n = group.size() + 1;
      if (!group.empty() && (n * len > o.max_padded_tokens || n * len * len > o.max_attention_cost)) {
        cancel.throw_if_cancelled();
        if (auto r = m.run(ids, group, out, cancel); !r) return unexpected(r.error());
        group.clear();
      }
      group.push_back(i);
    }
    if (!group.empty()) {
      cancel.throw_if_cancelled();
      if (auto r = m.run(ids, group, out, cancel); !r) return unexpected(r.error());
    }
  }
  return out;
}

std::vector<float> EmbeddingEngine::centroid(const std::vector<std::vector<float>>& vectors) {
  if (vectors.empty()) return {};
  const std::size_t d = vectors.front().size();
  std::vector<float> c(d, 0.0f);
  for (const auto& v : vectors)
    for (std::size_t i = 0; i < std::min(d, v.size()); ++i) c[i] += v[i];
  return centroid_of_sum(std::move(c), vectors.size());
}

std::vector<float> EmbeddingEngine::centroid_of_sum(std::vector<float> c, std::size_t count) {
  if (count == 0) return {};
  const float n = static_cast<float>(count);
  float norm = 0.0f;
  for (float& x : c) {
    x /= n;
    norm += x * x;
  }
  norm = std::sqrt(norm);
  if (norm > 1e-8f)
    for (float& x : c) x /= norm;
  return c;
}

namespace {

// The model engine of every model_embedder user while any holds it.
struct SharedEngine {
  SharedEngine(std::filesystem::path dir, EmbeddingEngine e) : cache_dir(std::move(dir)), engine(std::move(e)) {}
  std::filesystem::path cache_dir;
  std::mutex use;  // one inference at a time
  EmbeddingEngine engine;
};

struct SharedSlot {
  std::mutex mu;
  std::condition_variable_any cv;
  bool opening = false;
  std::weak_ptr<SharedEngine> live;
};

SharedSlot& shared_slot() {
  static SharedSlot slot;
  return slot;
}

// One user's handle: its own cancellation, the shared engine's inference.
class SharedUse final : public TextEmbedder {
 public:
  SharedUse(std::shared_ptr<SharedEngine> e, CancellationToken cancel) : e_(std::move(e)), cancel_(std::move(cancel)) {}
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    std::lock_guard lock(e_->use);
    return e_->engine.embed_batch(texts, cancel_);
  }

 private:
  std::shared_ptr<SharedEngine> e_;
  CancellationToken cancel_;
};

// The live engine of `cache_dir`, or a new one: a user that comes while another holds the engine
// (a day analysis during an hour's follow-ups) shares it rather than waiting for it to go.
Res<std::shared_ptr<SharedEngine>> share_engine(const std::filesystem::path& cache_dir, EngineOptions options) {
  SharedSlot& slot = shared_slot();
  Clock* clock = current_task_clock() ? current_task_clock() : &system_clock();
  std::unique_lock lock(slot.mu);
  for (;;) {
    if (auto live = slot.live.lock(); live && live->cache_dir == cache_dir) return live;
    if (!slot.opening) break;
    if (clock->wait_until(lock, slot.cv, Clock::kNever, options.cancel, [&] { return !slot.opening; }) !=
        WaitStatus::Ready)
      throw TaskCancelled();
  }
  slot.opening = true;
  lock.unlock();
  struct Opened {
    SharedSlot& slot;
    ~Opened() {
      {
        std::lock_guard l(slot.mu);
        slot.opening = false;
      }
      slot.cv.notify_all();
    }
  } opened{slot};
  // Another folder's engine still in use: this waits for its permit.
  auto e = EmbeddingEngine::create(cache_dir, std::move(options));
  if (!e) return unexpected(std::move(e).error());
  auto shared = std::make_shared<SharedEngine>(cache_dir, std::move(*e));
  std::lock_guard l(slot.mu);
  slot.live = shared;
  return shared;
}

}  // namespace

EmbedderFactory model_embedder(std::filesystem::path data_dir, unsigned intra_op_threads) {
  return [dir = std::move(data_dir),
          intra_op_threads](const CancellationToken& cancel) -> Res<std::unique_ptr<TextEmbedder>> {
    EngineOptions o;
    o.intra_op_threads = intra_op_threads;
    o.cancel = cancel;
    auto e = share_engine(model_cache_dir(dir), std::move(o));
    if (!e) return unexpected(std::move(e).error());
    return std::unique_ptr<TextEmbedder>(std::make_unique<SharedUse>(std::move(*e), cancel));
  };
}

}  // namespace app_lib::analytics::phase1::embeddings
