#include "voice_notes/decode.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/text_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace app_lib::audio_notes::decode {

namespace {

// The demuxers of the accepted extensions (FFmpeg's names; "mov" reads mp4 and m4a, "matroska"
// webm, "ogg" Vorbis and Opus).
constexpr const char* kAudioDemuxers = "wav,mp3,mov,aac,flac,ogg,caf,aiff,matroska";

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

Error av_fail(std::string_view what, int code) { return Error(std::string(what) + ": " + av_text(code)); }

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int read(uint8_t* buf, int size) override {
    const std::size_t left = bytes_.size() - pos_;
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int64_t seek(int64_t offset, int whence) override {
    const auto size = static_cast<int64_t>(bytes_.size());
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(pos_) : size;
    const int64_t to = base + offset;
    if (to < 0 || to > size) return AVERROR(EINVAL);
    pos_ = static_cast<std::size_t>(to);
    return to;
  }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  int read(uint8_t* buf, int size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }
  int64_t seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t r = ::lseek(fd_, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
  }

 private:
  int fd_;
};

int read_cb(void* opaque, uint8_t* buf, int size) { return static_cast<ByteSource*>(opaque)->read(buf, size); }
int64_t seek_cb(void* opaque, int64_t offset, int whence) {
  return static_cast<ByteSource*>(opaque)->seek(offset, whence);
}

}  // namespace

std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

struct AudioReader::Impl {
  std::unique_ptr<ByteSource> source;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int rate = 0;  // the first decoded frame's; later frames keep it
  int swr_format = -1, swr_channels = 0;
  bool input_done = false, flushed = false;
  uint64_t produced = 0;
  std::vector<float> spill;  // converted samples not yet handed out
  std::size_t spill_pos = 0;

  ~Impl() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (fmt) avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // (Re)builds the converter for the frame's format and channels: their mean, at 16 kHz.
  Res<void> setup_swr(const AVFrame* f) {
    const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
    if (swr && swr_format == f->format && swr_channels == channels) return {};
    if (swr) {
      if (auto r = drain_swr(); !r) return r;
      swr_free(&swr);
    }
    AVChannelLayout in_layout{}, out_layout{};
    av_channel_layout_default(&in_layout, channels);
    av_channel_layout_default(&out_layout, 1);
    int rc = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, kOutputRate, &in_layout,
                                 static_cast<AVSampleFormat>(f->format), rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (rc < 0) return unexpected(av_fail("resampler init", rc));
    std::vector<double> matrix(static_cast<std::size_t>(channels), 1.0 / channels);
    if ((rc = swr_set_matrix(swr, matrix.data(), channels)) < 0) return unexpected(av_fail("resampler init", rc));
    if ((rc = swr_init(swr)) < 0) return unexpected(av_fail("resampler init", rc));
    swr_format = f->format;
    swr_channels = channels;
    return {};
  }

  Res<void> convert(const uint8_t** in, int in_count) {
    const int room = swr_get_out_samples(swr, in_count);
    if (room < 0) return unexpected(av_fail("resample", room));
    const std::size_t at = spill.size();
    spill.resize(at + static_cast<std::size_t>(room) + 16);
    uint8_t* out = reinterpret_cast<uint8_t*>(spill.data() + at);
    const int n = swr_convert(swr, &out, room + 16, in, in_count);
    if (n < 0) {
      spill.resize(at);
      return unexpected(av_fail("resample", n));
    }
    spill.resize(at + static_cast<std::size_t>(n));
    return {};
  }

  Res<void> drain_swr() {
    if (!swr) return {};
    for (;;) {
      const std::size_t before = spill.size();
      if (auto r = convert(nullptr, 0); !r) return r;
      if (spill.size() == before) return {};
    }
  }

  Res<void> take_frame() {
    if (rate == 0) rate = frame->sample_rate;
    if (rate <= 0) return {};
    // A header may claim any rate: the resampler's set-up for 1.5 GHz alone takes a quarter minute.
    if (rate > kMaxInputRate)
      return unexpected(Error("resampler init: sample rate " + std::to_string(rate) + " Hz is out of range"));
    if (auto r = setup_swr(frame); !r) return r;
    return convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  // Decodes until something was converted or the input ends.
  Res<void> pump() {
    while (spill.size() == spill_pos && !flushed) {
      spill.clear();
      spill_pos = 0;
      // Frames already decoded come first.
      int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) {
        auto r = take_frame();
        av_frame_unref(frame);
        if (!r) return r;
        continue;
      }
      if (rc == AVERROR_EOF) {
        if (auto r = drain_swr(); !r) return r;
        flushed = true;
        break;
      }
      if (rc == AVERROR_INVALIDDATA) continue;  // a corrupt frame: skipped
      if (rc != AVERROR(EAGAIN)) return unexpected(av_fail("decode packet", rc));
      if (input_done) return unexpected(av_fail("decode packet", rc));  // cannot happen after a flush
      rc = av_read_frame(fmt, packet);
      if (rc == AVERROR_EOF || (rc < 0 && avio_feof(fmt->pb))) {
        input_done = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (rc < 0) return unexpected(av_fail("read packet", rc));
      if (packet->stream_index == stream) {
        rc = avcodec_send_packet(codec, packet);
        if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
          av_packet_unref(packet);
          return unexpected(av_fail("decode packet", rc));
        }
      }
      av_packet_unref(packet);
    }
    return {};
  }
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

uint64_t AudioReader::produced() const { return impl_->produced; }

Res<AudioReader> AudioReader::open(std::unique_ptr<ByteSource> source, const std::optional<std::string>& hint) {
  // Damaged notes are expected: FFmpeg's own complaints would only fill standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto im = std::make_unique<Impl>();
  im->source = std::move(source);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) return unexpected(av_fail("probe format", AVERROR(ENOMEM)));
  im->io = avio_alloc_context(buffer, kIoBufferBytes, 0, im->source.get(), read_cb, nullptr, seek_cb);
  if (!im->io) {
    av_free(buffer);
    return unexpected(av_fail("probe format", AVERROR(ENOMEM)));
  }
  im->fmt = avformat_alloc_context();
  if (!im->fmt) return unexpected(av_fail("probe format", AVERROR(ENOMEM)));
  im->fmt->pb = im->io;
  im->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The probe scores the name's extension: the hint goes in as the name.
  std::string name = "audio";
  if (hint && !hint->empty() && hint->find_first_of("/\\:") == std::string::npos) name += "." + *hint;
  // A note is outside input: a playlist or a concat script would make FFmpeg open whatever it
  // names (web addresses included). Only audio containers are read, and nothing but the note.
  const AVInputFormat* probed = nullptr;
  int rc = av_probe_input_buffer2(im->io, &probed, name.c_str(), nullptr, 0, 0);
  if (rc < 0) return unexpected(av_fail("probe format", rc));
  if (!probed || av_match_list(probed->name, kAudioDemuxers, ',') <= 0)
    return unexpected(Error("probe format: not an audio container (" + std::string(probed ? probed->name : "?") + ")"));
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "format_whitelist", kAudioDemuxers, 0);
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  rc = avformat_open_input(&im->fmt, name.c_str(), probed, &opts);
  av_dict_free(&opts);
  if (rc < 0) return unexpected(av_fail("probe format", rc));  // fmt is freed by the failed open
  if ((rc = avformat_find_stream_info(im->fmt, nullptr)) < 0) return unexpected(av_fail("probe format", rc));
  im->stream = av_find_best_stream(im->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (im->stream < 0) return unexpected(Error("no audio track"));
  const AVCodecParameters* par = im->fmt->streams[im->stream]->codecpar;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  if (!dec) return unexpected(av_fail("make decoder", AVERROR_DECODER_NOT_FOUND));
  im->codec = avcodec_alloc_context3(dec);
  if (!im->codec) return unexpected(av_fail("make decoder", AVERROR(ENOMEM)));
  if ((rc = avcodec_parameters_to_context(im->codec, par)) < 0) return unexpected(av_fail("make decoder", rc));
  if ((rc = avcodec_open2(im->codec, dec, nullptr)) < 0) return unexpected(av_fail("make decoder", rc));
  im->packet = av_packet_alloc();
  im->frame = av_frame_alloc();
  if (!im->packet || !im->frame) return unexpected(av_fail("make decoder", AVERROR(ENOMEM)));
  return AudioReader(std::move(im));
}

Res<AudioReader> AudioReader::open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(Error("open audio: " + std::string(std::strerror(errno))));
  return open(std::make_unique<FileSource>(fd), extension_hint(path));
}

Res<bool> AudioReader::read(std::vector<float>& out, std::size_t max_samples) {
  Impl& im = *impl_;
  std::size_t given = 0;
  while (given < max_samples) {
    if (auto r = im.pump(); !r) return unexpected(std::move(r).error());
    const std::size_t avail = im.spill.size() - im.spill_pos;
    if (avail == 0) break;
    const std::size_t n = std::min(avail, max_samples - given);
    out.insert(out.end(), im.spill.begin() + static_cast<std::ptrdiff_t>(im.spill_pos),
               im.spill.begin() + static_cast<std::ptrdiff_t>(im.spill_pos + n));
    im.spill_pos += n;
    given += n;
  }
  im.produced += given;
  if (given == 0 && im.produced == 0) return unexpected(Error("no audio samples decoded"));
  return given > 0;
}

Res<DecodedAudio> decode_to_16k_mono(std::unique_ptr<ByteSource> source, const std::optional<std::string>& hint) {
  auto reader = AudioReader::open(std::move(source), hint);
  if (!reader) return unexpected(std::move(reader).error());
  DecodedAudio out;
  for (;;) {
    auto more = reader->read(out.samples, std::size_t{1} << 20);
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
  }
  out.duration_ms = duration_ms_of(out.samples.size());
  return out;
}

Res<DecodedAudio> decode_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(Error("open audio: " + std::string(std::strerror(errno))));
  return decode_to_16k_mono(std::make_unique<FileSource>(fd), extension_hint(path));
}

std::optional<std::string> extension_hint(const std::filesystem::path& name) {
  std::string ext = name.extension().string();
  if (ext.size() <= 1 || !text_util::is_valid_utf8(ext)) return std::nullopt;
  return ext.substr(1);
}

}  // namespace app_lib::audio_notes::decode
