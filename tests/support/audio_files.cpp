#include "support/audio_files.h"

#include <cstring>
#include <stdexcept>

#include "support/fixtures.h"
#include "support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace test_support {

namespace {
void check(int rc, const char* what) {
  if (rc < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
  }
}
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
}  // namespace

Speech espeak_speech(const std::string& text) {
  TempDir dir;
  const auto wav = dir / "speech.wav";
  run_program({"espeak-ng", "-w", wav.string(), text});
  const std::string b = read_file(wav);
  Speech s;
  s.rate = static_cast<int>(le32(b, 24));
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = le32(b, at + 4);
    if (b.compare(at, 4, "data") == 0) {
      const size_t end = std::min(b.size(), at + 8 + static_cast<size_t>(size));
      for (size_t i = at + 8; i + 1 < end; i += 2) {
        const auto v = static_cast<int16_t>(uint16_t(uint8_t(b[i])) | uint16_t(uint8_t(b[i + 1])) << 8);
        s.samples.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (s.samples.empty()) throw std::runtime_error("espeak-ng wrote no samples");
  return s;
}

void write_audio(const std::filesystem::path& path, const AudioFormat& format, int rate, int channels,
                 const std::vector<float>& interleaved) {
  AVFormatContext* oc = nullptr;
  check(avformat_alloc_output_context2(&oc, nullptr, format.muxer.c_str(), path.c_str()), "output context");
  const AVCodec* codec = avcodec_find_encoder_by_name(format.encoder.c_str());
  if (!codec) throw std::runtime_error("no encoder " + format.encoder);
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->sample_rate = rate;
  av_channel_layout_default(&enc->ch_layout, channels);
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  enc->bit_rate = 64000;
  enc->time_base = AVRational{1, rate};
  enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(enc, codec, nullptr), "open encoder");
  check(avcodec_parameters_from_context(st->codecpar, enc), "stream parameters");
  st->time_base = enc->time_base;
  check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  check(avformat_write_header(oc, nullptr), "write header");

  SwrContext* swr = nullptr;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  check(swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, rate, &layout, AV_SAMPLE_FMT_FLT, rate, 0, nullptr),
        "swr");
  check(swr_init(swr), "swr init");
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    for (;;) {
      int rc = avcodec_receive_packet(enc, pkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encode");
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      check(av_interleaved_write_frame(oc, pkt), "write frame");
    }
  };
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  const size_t step = enc->frame_size > 0 ? static_cast<size_t>(enc->frame_size) : 4096;
  int64_t pts = 0;
  for (size_t at = 0; at < frames; at += step) {
    const size_t n = std::min(step, frames - at);
    AVFrame* f = av_frame_alloc();
    f->nb_samples = static_cast<int>(
        (enc->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) ? step : n);
    f->format = enc->sample_fmt;
    f->sample_rate = rate;
    av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
    check(av_frame_get_buffer(f, 0), "frame buffer");
    std::vector<float> chunk(interleaved.begin() + static_cast<ptrdiff_t>(at * channels),
                             interleaved.begin() + static_cast<ptrdiff_t>((at + n) * channels));
    chunk.resize(static_cast<size_t>(f->nb_samples) * channels, 0.0f);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(chunk.data())};
    check(swr_convert(swr, f->data, f->nb_samples, in, f->nb_samples), "convert");
    f->pts = pts;
    pts += f->nb_samples;
    check(avcodec_send_frame(enc, f), "send frame");
    av_frame_free(&f);
    drain();
  }
  check(avcodec_send_frame(enc, nullptr), "flush");
  drain();
  check(av_write_trailer(oc), "trailer");
  av_packet_free(&pkt);
  swr_free(&swr);
  av_channel_layout_uninit(&layout);
  avcodec_free_context(&enc);
  avio_closep(&oc->pb);
  avformat_free_context(oc);
}

std::vector<float> resample_linear(const std::vector<float>& in, int from, int to) {
  std::vector<float> out(in.size() * static_cast<size_t>(to) / static_cast<size_t>(from));
  for (size_t i = 0; i < out.size(); ++i) {
    const double x = static_cast<double>(i) * from / to;
    const size_t j = static_cast<size_t>(x);
    const double t = x - static_cast<double>(j);
    const float a = in[std::min(j, in.size() - 1)], b = in[std::min(j + 1, in.size() - 1)];
    out[i] = static_cast<float>(a + (b - a) * t);
  }
  return out;
}

std::vector<float> to_stereo(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out;
  out.reserve(left.size() * 2);
  for (size_t i = 0; i < left.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}

}  // namespace test_support
