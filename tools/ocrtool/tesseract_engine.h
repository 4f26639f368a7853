#pragma once
// The real engine of `ocrtool`: Leptonica decodes the image (WebP, PNG, JPEG, TIFF, GIF, BMP) and
// Tesseract's LSTM recogniser reads it line by line.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocrtool/run.h"

namespace ocrtool {

// Loaded models stay between images (the serve mode reads many); `release` lets them go.
class TesseractEngine final : public Engine {
 public:
  explicit TesseractEngine(std::string tessdata_dir);
  ~TesseractEngine() override;
  app_lib::Result<Image, std::string> load(const std::string& path) override;
  app_lib::Result<std::vector<Observation>, std::string> recognize(const Image& image,
                                                                   const RecognitionRequest& request) override;
  void release() override;

 private:
  struct Recogniser;
  // A loaded recogniser for the languages and word-list choice, loading it when needed; null when
  // its models cannot be loaded.
  Recogniser* recogniser(const std::string& langs, bool correction);
  // The two script recognisers of one request (Latin, and the other languages).
  static constexpr std::size_t kKeptRecognisers = 2;

  // Readings of text lines read before, by their pixels: a line shown again is not read again.
  class KeptLines;

  std::string tessdata_dir_;
  std::vector<std::pair<std::string, std::unique_ptr<Recogniser>>> loaded_;  // least recently used first
  std::unique_ptr<KeptLines> kept_lines_;
};

}  // namespace ocrtool
