#pragma once
// One folder (solid block) of a 7z archive decoded front to back in pieces,
// through the LZMA SDK's own decoders, so that a block of any size unpacks in
// a few MiB: the shapes 7-Zip writes by default (copy, LZMA or LZMA2, each
// alone or behind the x86 BCJ filter). Other shapes (BCJ2, other filters)
// are not taken: they go through the SDK's in-memory block decoder.

#include <lzma7z/7z.h>
#include <lzma7z/Lzma2Dec.h>
#include <lzma7z/LzmaDec.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zip {

class folder_reader {
public:
    // Largest piece next() hands out.
    static constexpr std::size_t max_piece = 1024 * 1024;

    folder_reader() = default;
    folder_reader(const folder_reader&) = delete;
    folder_reader& operator=(const folder_reader&) = delete;
    ~folder_reader();

    // True when folder `index` has a shape that this reader decodes.
    static bool takes(const CSzArEx& db, UInt32 index);

    // Starts decoding folder `index` from its first byte. SZ_OK or an LZMA SDK
    // result code. alloc serves every buffer, the dictionary included.
    SRes open(const CSzArEx& db, UInt32 index, ILookInStreamPtr in, ISzAllocPtr alloc);
    // The next decoded bytes, at most `max` (and max_piece): *data stays valid
    // until the next call. A size of 0 only once every byte is out.
    SRes next(const Byte** data, std::size_t* size, std::size_t max);
    // After the last byte: the packed data must end there, and the folder's
    // CRC (when the archive has one) must match.
    SRes finish();

    // Frees the decoder and its buffers.
    void close();

    UInt32 index() const { return index_; }
    std::uint64_t position() const { return out_pos_; }
    std::uint64_t size() const { return out_size_; }
    bool is_open() const { return open_; }

private:
    enum class method { copy, lzma, lzma2 };

    SRes decode(const Byte** data, std::size_t* size, std::size_t max);
    SRes decode_copy(const Byte** data, std::size_t* size, std::size_t max);
    SRes decode_lz(const Byte** data, std::size_t* size, std::size_t max);
    SRes filter(const Byte** data, std::size_t* size, std::size_t max);
    SRes lz_finish();
    SRes lz_step(SizeT limit, ELzmaFinishMode finish, SizeT* used, ELzmaStatus* status);

    bool open_ = false;
    UInt32 index_ = 0;
    ILookInStreamPtr in_ = nullptr;
    ISzAllocPtr alloc_ = nullptr;
    method method_ = method::copy;
    bool bcj_ = false;

    std::uint64_t in_left_ = 0;     // packed bytes not yet taken from the stream
    std::size_t pending_skip_ = 0;  // copy: bytes handed out from the look-ahead buffer
    std::uint64_t main_pos_ = 0;    // bytes out of the main decoder
    std::uint64_t out_pos_ = 0;     // bytes handed to the caller
    std::uint64_t out_size_ = 0;
    bool crc_defined_ = false;
    UInt32 crc_expected_ = 0;
    UInt32 crc_ = 0;

    CLzmaDec lzma_{};
    CLzma2Dec lzma2_{};
    bool probs_ = false;
    Byte* dict_ = nullptr;
    std::size_t dict_size_ = 0;
    ELzmaStatus status_ = LZMA_STATUS_NOT_SPECIFIED;

    // The x86 filter's window: converted bytes handed out, then the tail that
    // needs the bytes after it before it can be converted.
    Byte* window_ = nullptr;
    std::size_t window_used_ = 0;
    std::size_t window_done_ = 0;  // converted bytes at the front
    std::size_t window_out_ = 0;   // of those, handed out by the last call
    UInt32 bcj_pc_ = 0;
    UInt32 bcj_state_ = 0;
};

}  // namespace zip
