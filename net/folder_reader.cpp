#include "net/folder_reader.h"

#include <lzma7z/7zCrc.h>
#include <lzma7z/Bra.h>

#include <algorithm>
#include <cstring>

namespace zip {

namespace {

// Method ids of the 7z format.
constexpr UInt32 method_copy = 0;
constexpr UInt32 method_lzma = 0x30101;
constexpr UInt32 method_lzma2 = 0x21;
constexpr UInt32 method_bcj_x86 = 0x3030103;

// The packed data are looked at in pieces of this size, as the SDK does.
constexpr std::size_t look_piece = 1 << 18;

bool is_main_method(const CSzCoderInfo& c)
{
    return c.NumStreams == 1 &&
           (c.MethodID == method_copy || c.MethodID == method_lzma || c.MethodID == method_lzma2);
}

// The folder's coders, as the SDK reads them; false when they do not parse.
bool read_folder(const CSzAr& ar, UInt32 index, CSzFolder& f, const Byte*& coder_data)
{
    coder_data = ar.CodersData + ar.FoCodersOffsets[index];
    CSzData sd{coder_data, ar.FoCodersOffsets[index + 1] - ar.FoCodersOffsets[index]};
    return SzGetNextFolderItem(&f, &sd) == SZ_OK && sd.Size == 0 &&
           f.UnpackStream == ar.FoToMainUnpackSizeIndex[index];
}

// The coders and bonds of one main coder reading the folder's one packed
// stream, alone or feeding the x86 branch filter (the SDK's own checks).
bool streamable_shape(const CSzFolder& f)
{
    if (f.NumPackStreams != 1 || f.PackStreams[0] != 0 || !is_main_method(f.Coders[0]))
        return false;
    if (f.NumCoders == 1)
        return f.NumBonds == 0;
    if (f.NumCoders == 2) {
        const CSzCoderInfo& filter = f.Coders[1];
        return filter.MethodID == method_bcj_x86 && filter.NumStreams == 1 && filter.PropsSize == 0 &&
               f.NumBonds == 1 && f.Bonds[0].InIndex == 1 && f.Bonds[0].OutIndex == 0;
    }
    return false;
}

}  // namespace

folder_reader::~folder_reader()
{
    close();
}

bool folder_reader::takes(const CSzArEx& db, UInt32 index)
{
    if (index >= db.db.NumFolders)
        return false;
    CSzFolder f;
    const Byte* coder_data = nullptr;
    return read_folder(db.db, index, f, coder_data) && streamable_shape(f);
}

void folder_reader::close()
{
    if (probs_) {
        if (method_ == method::lzma)
            LzmaDec_FreeProbs(&lzma_, alloc_);
        else
            Lzma2Dec_FreeProbs(&lzma2_, alloc_);
        probs_ = false;
    }
    if (dict_)
        ISzAlloc_Free(alloc_, dict_);
    if (window_)
        ISzAlloc_Free(alloc_, window_);
    dict_ = nullptr;
    window_ = nullptr;
    open_ = false;
}

SRes folder_reader::open(const CSzArEx& db, UInt32 index, ILookInStreamPtr in, ISzAllocPtr alloc)
{
    close();
    const CSzAr& ar = db.db;
    CSzFolder f;
    const Byte* coder_data = nullptr;
    if (index >= ar.NumFolders || !read_folder(ar, index, f, coder_data) || !streamable_shape(f))
        return SZ_ERROR_UNSUPPORTED;

    index_ = index;
    in_ = in;
    alloc_ = alloc;
    const CSzCoderInfo& main = f.Coders[0];
    method_ = main.MethodID == method_copy   ? method::copy
              : main.MethodID == method_lzma ? method::lzma
                                             : method::lzma2;
    bcj_ = f.NumCoders == 2;
    out_size_ = SzAr_GetFolderUnpackSize(&ar, index);
    main_pos_ = out_pos_ = 0;
    pending_skip_ = 0;
    status_ = LZMA_STATUS_NOT_SPECIFIED;
    window_used_ = window_done_ = window_out_ = 0;
    bcj_pc_ = 0;
    bcj_state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    crc_defined_ = SzBitWithVals_Check(&ar.FolderCRCs, index);
    crc_expected_ = crc_defined_ ? ar.FolderCRCs.Vals[index] : 0;
    crc_ = CRC_INIT_VAL;

    const UInt64* pack = ar.PackPositions + ar.FoStartPackStreamIndex[index];
    in_left_ = pack[1] - pack[0];
    RINOK(LookInStream_SeekTo(in, db.dataPos + pack[0]))

    const Byte* props = coder_data + main.PropsOffset;
    if (method_ == method::copy) {
        if (in_left_ != out_size_)
            return SZ_ERROR_DATA;
    } else {
        CLzmaDec* dec = nullptr;
        if (method_ == method::lzma) {
            LzmaDec_CONSTRUCT(&lzma_) RINOK(LzmaDec_AllocateProbs(&lzma_, props, main.PropsSize, alloc)) dec =
                &lzma_;
        } else {
            if (main.PropsSize != 1)
                return SZ_ERROR_DATA;
            Lzma2Dec_CONSTRUCT(&lzma2_) RINOK(Lzma2Dec_AllocateProbs(&lzma2_, props[0], alloc)) dec =
                &lzma2_.decoder;
        }
        probs_ = true;
        // Matches reach back at most the dictionary, and never before the
        // first byte: a block smaller than its dictionary needs only its size.
        const std::uint64_t dict = std::min<std::uint64_t>(dec->prop.dicSize, out_size_);
        dict_size_ = static_cast<std::size_t>(std::max<std::uint64_t>(dict, 1));
        dict_ = static_cast<Byte*>(ISzAlloc_Alloc(alloc, dict_size_));
        if (!dict_)
            return SZ_ERROR_MEM;
        dec->dic = dict_;
        dec->dicBufSize = dict_size_;
        if (method_ == method::lzma)
            LzmaDec_Init(&lzma_);
        else
            Lzma2Dec_Init(&lzma2_);
    }
    if (bcj_) {
        window_ = static_cast<Byte*>(ISzAlloc_Alloc(alloc, max_piece));
        if (!window_)
            return SZ_ERROR_MEM;
    }
    open_ = true;
    return SZ_OK;
}

SRes folder_reader::next(const Byte** data, std::size_t* size, std::size_t max)
{
    *data = nullptr;
    *size = 0;
    if (!open_)
        return SZ_ERROR_FAIL;
    max = std::min(max, max_piece);
    if (max == 0)
        return SZ_OK;
    const SRes res = bcj_ ? filter(data, size, max) : decode(data, size, max);
    if (res != SZ_OK)
        return res;
    if (crc_defined_ && *size > 0)
        crc_ = CrcUpdate(crc_, *data, *size);
    out_pos_ += *size;
    return SZ_OK;
}

SRes folder_reader::decode(const Byte** data, std::size_t* size, std::size_t max)
{
    return method_ == method::copy ? decode_copy(data, size, max) : decode_lz(data, size, max);
}

SRes folder_reader::decode_copy(const Byte** data, std::size_t* size, std::size_t max)
{
    if (pending_skip_ > 0) {
        RINOK(ILookInStream_Skip(in_, pending_skip_))
        pending_skip_ = 0;
    }
    if (main_pos_ == out_size_)
        return SZ_OK;
    const void* buf = nullptr;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, out_size_ - main_pos_));
    RINOK(ILookInStream_Look(in_, &buf, &n))
    if (n == 0)
        return SZ_ERROR_INPUT_EOF;
    // Handed out from the look-ahead buffer itself, taken from it at the next call.
    *data = static_cast<const Byte*>(buf);
    *size = n;
    pending_skip_ = n;
    main_pos_ += n;
    in_left_ -= n;
    return SZ_OK;
}

// One call of the decoder on what the input has at hand, up to limit in the
// dictionary; the bytes it used are taken off the input.
SRes folder_reader::lz_step(SizeT limit, ELzmaFinishMode finish, SizeT* used, ELzmaStatus* status)
{
    const void* in = nullptr;
    std::size_t look = static_cast<std::size_t>(std::min<std::uint64_t>(look_piece, in_left_));
    RINOK(ILookInStream_Look(in_, &in, &look))
    *used = look;
    const SRes res =
        method_ == method::lzma
            ? LzmaDec_DecodeToDic(&lzma_, limit, static_cast<const Byte*>(in), used, finish, status)
            : Lzma2Dec_DecodeToDic(&lzma2_, limit, static_cast<const Byte*>(in), used, finish, status);
    in_left_ -= *used;
    RINOK(ILookInStream_Skip(in_, *used))
    if (res != SZ_OK)
        return res;
    status_ = *status;
    return SZ_OK;
}

SRes folder_reader::decode_lz(const Byte** data, std::size_t* size, std::size_t max)
{
    CLzmaDec& dec = method_ == method::lzma ? lzma_ : lzma2_.decoder;
    if (main_pos_ == out_size_)
        return SZ_OK;
    if (dec.dicPos == dec.dicBufSize)
        dec.dicPos = 0;  // the dictionary is a ring: its bytes up to here are out already
    const SizeT start = dec.dicPos;
    const std::uint64_t want = std::min<std::uint64_t>({max, dec.dicBufSize - start, out_size_ - main_pos_});
    const SizeT limit = start + static_cast<SizeT>(want);
    while (dec.dicPos == start) {
        SizeT used = 0;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        RINOK(lz_step(limit, LZMA_FINISH_ANY, &used, &status))
        if (dec.dicPos == start && (used == 0 || status == LZMA_STATUS_FINISHED_WITH_MARK))
            return SZ_ERROR_DATA;  // the packed data end before the block does
    }
    *data = dec.dic + start;
    *size = dec.dicPos - start;
    main_pos_ += *size;
    return SZ_OK;
}

SRes folder_reader::filter(const Byte** data, std::size_t* size, std::size_t max)
{
    // The window: [0, out) handed out last time, [out, done) converted,
    // [done, used) waiting for the bytes after it.
    if (window_out_ > 0) {
        std::memmove(window_, window_ + window_out_, window_used_ - window_out_);
        window_used_ -= window_out_;
        window_done_ -= window_out_;
        window_out_ = 0;
    }
    while (window_done_ == 0) {
        const bool last = main_pos_ == out_size_;
        if (!last) {
            const Byte* piece = nullptr;
            std::size_t n = 0;
            RINOK(decode(&piece, &n, max_piece - window_used_))
            std::memcpy(window_ + window_used_, piece, n);
            window_used_ += n;
        } else if (window_used_ == 0) {
            return SZ_OK;  // every byte is out
        }
        Byte* const end = z7_BranchConvSt_X86_Dec(window_, window_used_, bcj_pc_, &bcj_state_);
        const std::size_t converted = static_cast<std::size_t>(end - window_);
        bcj_pc_ += static_cast<UInt32>(converted);
        // At the end the last few bytes stay as they are, as in a whole-block pass.
        window_done_ = main_pos_ == out_size_ ? window_used_ : converted;
    }
    *data = window_;
    *size = std::min(window_done_, max);
    window_out_ = *size;
    return SZ_OK;
}

SRes folder_reader::lz_finish()
{
    CLzmaDec& dec = method_ == method::lzma ? lzma_ : lzma2_.decoder;
    // The SDK's own end test: an end mark, or (LZMA only) the packed data used up.
    for (;;) {
        if (status_ == LZMA_STATUS_FINISHED_WITH_MARK)
            return in_left_ == 0 ? SZ_OK : SZ_ERROR_DATA;
        if (method_ == method::lzma && in_left_ == 0 && status_ == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
            return SZ_OK;
        SizeT used = 0;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        RINOK(lz_step(dec.dicPos, LZMA_FINISH_END, &used, &status))
        if (used == 0 && status != LZMA_STATUS_FINISHED_WITH_MARK &&
            !(method_ == method::lzma && in_left_ == 0 && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK))
            return SZ_ERROR_DATA;
    }
}

SRes folder_reader::finish()
{
    if (!open_ || out_pos_ != out_size_)
        return SZ_ERROR_FAIL;
    if (method_ == method::copy) {
        if (pending_skip_ > 0) {
            RINOK(ILookInStream_Skip(in_, pending_skip_))
            pending_skip_ = 0;
        }
    } else {
        RINOK(lz_finish())
    }
    if (crc_defined_ && CRC_GET_DIGEST(crc_) != crc_expected_)
        return SZ_ERROR_CRC;
    return SZ_OK;
}

}  // namespace zip
