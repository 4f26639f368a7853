#pragma once
// The process's one ONNX Runtime environment, logging through the application log (warnings and
// above). Built on first use, never torn down. Every model session of the application uses it.
namespace Ort {
struct Env;
}

namespace app_lib::onnx {

Ort::Env& env();

}  // namespace app_lib::onnx
