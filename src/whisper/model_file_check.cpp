/*
 * Checks, without loading weights, that a file is laid out the way whisper.cpp's ggml loader reads
 * it, so a bad file is refused with a sentence instead of reaching that loader. Reader walks the
 * file front to back, and its offset is bounded by the size taken from the file system.
 * check_hparams tests the eleven header numbers against the architecture bounds. check_model_file
 * drives the walk: magic, header, mel filter bank, vocabulary, then tensor records until the last
 * byte. Each failure returns at once with its first finding, and success needs the tensor records
 * to end exactly at the end of the file.
 */
#include "whisper/model_file_check.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tamberlyn {

namespace {

constexpr std::uint32_t GGML_MAGIC = 0x67676d6c;  // "ggml"
// Only the remainder of the stored weight type after division by this factor is checked, so a
// stored 1008 is judged as 8.
constexpr std::int32_t QUANT_VERSION_FACTOR = 1000;
// 1 + the FFT size of 400 that the spectrogram code is built for.
constexpr std::int32_t MEL_FFT_BINS = 201;

// Bounds of the Whisper architectures whisper.cpp is written for (tiny up to large-v3). The loader
// sizes its allocations from these numbers before it reads any weight, so a header outside them
// would ask for absurd amounts of memory or break the decoder's fixed token ids.
constexpr std::int32_t MIN_VOCAB = 51864, MAX_VOCAB = 51866;
constexpr std::int32_t MAX_AUDIO_CTX = 1500;
constexpr std::int32_t MIN_TEXT_CTX = 16, MAX_TEXT_CTX = 4096;
constexpr std::int32_t MAX_STATE = 1280, MAX_HEADS = 20, MAX_LAYERS = 32, MAX_MELS = 128;
constexpr std::uint32_t MAX_TOKEN_BYTES = 1024;
constexpr std::int32_t MAX_TENSOR_NAME = 256;

// Deleter for the unique_ptr in check_model_file, so the file is closed on every return, including
// each early failure.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Forward-only cursor over an open file that never lets its offset pass the size it was given. A
// read or skip that needs more bytes than remain fails without moving.
class Reader {
public:
    Reader(std::FILE* file, std::uintmax_t size)
        : m_file(file)
        , m_size(size)
    {
    }

    // Cannot underflow: the offset only advances after a check that enough bytes remain, so it
    // stays at most the size.
    std::uintmax_t remaining() const { return m_size - m_offset; }

    bool read_i32(std::int32_t& value)
    {
        // A short fread also fails, which covers a file shorter than the size given.
        if (remaining() < sizeof value || std::fread(&value, sizeof value, 1, m_file) != 1)
            return false;
        m_offset += sizeof value;
        return true;
    }

    bool skip(std::uintmax_t bytes)
    {
        if (remaining() < bytes)
            return false;
        // fseek past the end of a file does not fail by itself, so the remaining() test above is
        // what reports truncation. A zero skip leaves the stream alone.
        if (bytes > 0 && std::fseek(m_file, static_cast<long>(bytes), SEEK_CUR) != 0)
            return false;
        m_offset += bytes;
        return true;
    }

private:
    std::FILE* m_file;
    std::uintmax_t m_size;
    std::uintmax_t m_offset = 0;
};

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

bool known_ftype(std::int32_t ftype)
{
    switch (static_cast<ggml_ftype>(ftype)) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S: return true;
    default: return false;
    }
}

// Every format finding shares this sentence with its detail in parentheses, e.g. "The file is not
// a usable Whisper model (truncated)."
Error bad(const std::string& what) { return make_error("The file is not a usable Whisper model (" + what + ")."); }

Status check_hparams(const std::array<std::int32_t, 11>& h)
{
    // The binding order is the order of the eleven header numbers in the file; check_model_file
    // reads n_vocab back as index 0 and n_mels as index 9.
    const auto [n_vocab, audio_ctx, audio_state, audio_head, audio_layer, text_ctx, text_state, text_head, text_layer,
                n_mels, ftype] = h;
    if (!in_range(n_vocab, MIN_VOCAB, MAX_VOCAB))
        return bad("vocabulary size " + std::to_string(n_vocab));
    if (!in_range(audio_ctx, 1, MAX_AUDIO_CTX) || !in_range(text_ctx, MIN_TEXT_CTX, MAX_TEXT_CTX))
        return bad("context sizes out of range");
    // The encoder and decoder widths must be equal as well as in range.
    if (!in_range(audio_state, 1, MAX_STATE) || text_state != audio_state)
        return bad("state sizes out of range or unequal");
    // Each width must split evenly across its heads: a width of 384 with 6 heads gives 64 per head
    // and passes, while 7 heads fails.
    if (!in_range(audio_head, 1, MAX_HEADS) || !in_range(text_head, 1, MAX_HEADS) || audio_state % audio_head != 0
        || text_state % text_head != 0)
        return bad("attention head counts out of range");
    if (!in_range(audio_layer, 1, MAX_LAYERS) || !in_range(text_layer, 1, MAX_LAYERS))
        return bad("layer counts out of range");
    if (!in_range(n_mels, 1, MAX_MELS))
        return bad("mel band count out of range");
    // A negative value is refused before the modulo, which in C++ would give a negative remainder.
    if (ftype < 0 || !known_ftype(ftype % QUANT_VERSION_FACTOR))
        return bad("unknown weight type " + std::to_string(ftype));
    return Status::success();
}

}

Status check_model_file(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A missing path, a failed status call and a directory all get this same message.
    if (error || !std::filesystem::is_regular_file(status))
        return make_error("Not a regular file.");
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return make_error("Cannot read the file size: " + error.message() + ".");
    // Caught here so that an empty file is not reported as merely truncated.
    if (size == 0)
        return make_error("The file is empty.");

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return make_error("Cannot open the file.");
    Reader reader(file.get(), size);
    const auto truncated = [] { return bad("truncated"); };

    std::int32_t magic = 0;
    if (!reader.read_i32(magic))
        return truncated();
    if (static_cast<std::uint32_t>(magic) != GGML_MAGIC)
        return bad("no ggml magic number");

    std::array<std::int32_t, 11> hparams{};
    for (auto& value : hparams)
        if (!reader.read_i32(value))
            return truncated();
    // Stops at the first header check that fails and returns its error unchanged.
    if (auto ok = check_hparams(hparams); !ok)
        return ok;
    const std::int32_t n_mels = hparams[9];

    std::int32_t filter_mels = 0, filter_bins = 0;
    if (!reader.read_i32(filter_mels) || !reader.read_i32(filter_bins))
        return truncated();
    // The filter bank must have one row per mel band and exactly MEL_FFT_BINS columns.
    if (filter_mels != n_mels || filter_bins != MEL_FFT_BINS)
        return bad("mel filter bank does not match the model");
    // Skips the filter values as 4-byte floats: with 80 bands, 80 × 201 × 4 = 64320 bytes. Both
    // factors are already bounded, so the product cannot wrap.
    if (!reader.skip(std::uintmax_t(filter_mels) * std::uintmax_t(filter_bins) * sizeof(float)))
        return truncated();

    std::int32_t vocab_count = 0;
    if (!reader.read_i32(vocab_count))
        return truncated();
    // The stored token list may be shorter than the header's vocabulary size, down to zero
    // entries, but never longer.
    if (!in_range(vocab_count, 0, hparams[0]))
        return bad("vocabulary count " + std::to_string(vocab_count));
    for (std::int32_t i = 0; i < vocab_count; ++i) {
        std::int32_t length = 0;
        if (!reader.read_i32(length))
            return truncated();
        // The cast turns a negative length into a huge unsigned one, so it fails this same limit
        // instead of being skipped.
        if (static_cast<std::uint32_t>(length) > MAX_TOKEN_BYTES)
            return bad("vocabulary entry too long");
        if (!reader.skip(static_cast<std::uint32_t>(length)))
            return truncated();
    }

    // Tensors follow until the end of the file; whisper.cpp itself checks their names and shapes.
    while (reader.remaining() > 0) {
        std::int32_t n_dims = 0, name_length = 0, type = 0;
        if (!reader.read_i32(n_dims) || !reader.read_i32(name_length) || !reader.read_i32(type))
            return truncated();
        if (!in_range(n_dims, 1, 4))
            return bad("tensor with " + std::to_string(n_dims) + " dimensions");
        if (!in_range(name_length, 1, MAX_TENSOR_NAME))
            return bad("tensor name length out of range");
        if (!in_range(type, 0, GGML_TYPE_COUNT - 1))
            return bad("unknown tensor type " + std::to_string(type));
        const auto ggml_type_value = static_cast<ggml_type>(type);
        const auto block = ggml_blck_size(ggml_type_value);
        const auto block_bytes = ggml_type_size(ggml_type_value);
        // A type with a zero block or byte size is refused here, which also keeps the modulo and
        // division below from dividing by zero.
        if (block <= 0 || block_bytes == 0)
            return bad("unsupported tensor type " + std::to_string(type));

        std::int64_t elements = 1;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t extent = 0;
            if (!reader.read_i32(extent))
                return truncated();
            if (extent < 1)
                return bad("tensor with an empty dimension");
            // Checking after each multiply keeps the running product at most INT32_MAX times an
            // int32 extent, so it never overflows int64.
            elements *= extent;
            // whisper.cpp counts elements in 32 bits.
            if (elements > INT32_MAX)
                return bad("tensor too large");
        }
        // Data is stored in whole blocks: with a block of 32, 64 elements pass and 65 do not.
        if (elements % block != 0)
            return bad("tensor size not a whole number of blocks");
        // The stored size is blocks times bytes per block. For example, 64 elements in blocks of
        // 32 at 18 bytes each take 2 × 18 = 36 bytes.
        const auto data_bytes = std::uintmax_t(elements / block) * block_bytes;
        // The name bytes come before the data, and both must fit in what remains.
        if (!reader.skip(static_cast<std::uint32_t>(name_length)) || !reader.skip(data_bytes))
            return truncated();
    }
    // Reached only when the last tensor record ended exactly at the end of the file.
    return Status::success();
}

}
