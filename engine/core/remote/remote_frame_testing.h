// Frames for the tests of frame readers on either side of the wire.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

// A compressed frame (level 9) whose stream is valid but inflates to Size zero bytes.
inline std::vector<uint8_t> FrameInflatingTo(size_t Size) {
  z_stream s{};
  deflateInit(&s, 9);
  std::vector<uint8_t> zeros(1 << 20, 0), out;
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t done = 0; done < Size;) {
    const size_t n = std::min(zeros.size(), Size - done);
    done += n;
    s.next_in = zeros.data();
    s.avail_in = uInt(n);
    do {
      s.next_out = chunk.data();
      s.avail_out = uInt(chunk.size());
      deflate(&s, done == Size ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), chunk.data(), chunk.data() + chunk.size() - s.avail_out);
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  std::vector<uint8_t> f(27 + out.size());
  std::copy(out.begin(), out.end(), f.begin() + 27);
  f.resize((f.size() + 7) / 8 * 8);
  TKOLVEXFrameHeader h;
  h.Signature = GetEngineManager()->Settings().SignatureDigest;
  h.TotalSize = int32_t(f.size());
  h.Compression = 9;
  h.ParamSize = int32_t(out.size());
  h.Write(f.data());
  return f;
}

}  // namespace kolvex
