#pragma once
// The real engine of `ocrtool`: Leptonica decodes the image (WebP, PNG, JPEG, TIFF, GIF, BMP) and
// Tesseract's LSTM recogniser reads it line by line.
#include <string>
#include <vector>

#include "ocrtool/run.h"

namespace ocrtool {

class TesseractEngine final : public Engine {
 public:
  explicit TesseractEngine(std::string tessdata_dir);
  app_lib::Result<Image, std::string> load(const std::string& path) override;
  app_lib::Result<std::vector<Observation>, std::string> recognize(const Image& image,
                                                                  const RecognitionRequest& request) override;

 private:
  std::string tessdata_dir_;
};

}  // namespace ocrtool
