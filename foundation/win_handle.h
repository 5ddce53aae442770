/*
 * Owns Win32 handles, GDI objects, DC selections and COM references so that each is given back
 * exactly once, when its owner is destroyed or reset. unique_any carries its close function and
 * its idea of "no value" in the type: moving hands the raw value over through release(), and
 * reset() stores the new value before closing the old one. window_dc pairs GetDC with ReleaseDC,
 * select_object puts a DC's previous object back, and com_ptr calls Release on the one reference
 * it holds. None of these owners can be copied; only unique_any, select_object and com_ptr can be
 * moved.
 */
#pragma once
// Small owners for Win32 resources, in the spirit of WIL's unique_handle.

#include <windows.h>

#include <utility>

namespace raii {

// Owns a value released by Close(value) unless it is the invalid value.
template <typename T, auto Close, bool MinusOneInvalid = false>
class unique_any {
public:
    unique_any() noexcept = default;
    explicit unique_any(T value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    // Takes other's value through release(), so other is left holding the invalid value and closes
    // nothing, then closes whatever this object held before.
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    // Handle kinds that report failure with INVALID_HANDLE_VALUE (CreateFile, FindFirstFile) use
    // -1 as "no value"; all the others use null, and Close is never called with the invalid value.
    static T invalid() noexcept
    {
        if constexpr (MinusOneInvalid)
            return reinterpret_cast<T>(static_cast<LONG_PTR>(-1));
        else
            return T{};
    }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != invalid(); }
    T release() noexcept { return std::exchange(value_, invalid()); }
    // The new value is stored before the old one is closed, so the owner never holds a value that
    // has already been closed.
    void reset(T value = invalid()) noexcept
    {
        T old = std::exchange(value_, value);
        if (old != invalid())
            Close(old);
    }
    // For out-parameters: releases the current value first.
    T* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    // A default-constructed owner holds the invalid value, so its destructor closes nothing.
    T value_ = invalid();
};

namespace detail {
inline void close_handle(HANDLE h) noexcept
{
    ::CloseHandle(h);
}
inline void reg_close(HKEY k) noexcept
{
    ::RegCloseKey(k);
}
inline void free_library(HMODULE m) noexcept
{
    ::FreeLibrary(m);
}
inline void delete_dc(HDC dc) noexcept
{
    ::DeleteDC(dc);
}
inline void delete_object(HGDIOBJ o) noexcept
{
    ::DeleteObject(o);
}
inline void delete_bitmap(HBITMAP o) noexcept
{
    ::DeleteObject(o);
}
inline void destroy_icon(HICON i) noexcept
{
    ::DestroyIcon(i);
}
inline void destroy_window(HWND w) noexcept
{
    ::DestroyWindow(w);
}
inline void unmap_view(void* p) noexcept
{
    ::UnmapViewOfFile(p);
}
inline void find_close(HANDLE h) noexcept
{
    ::FindClose(h);
}
// Casts the typed pointer to HLOCAL, so one template serves any element type passed to
// unique_local_ptr.
template <typename T>
void local_free(T p) noexcept
{
    ::LocalFree(static_cast<HLOCAL>(p));
}
}  // namespace detail

using unique_handle = unique_any<HANDLE, detail::close_handle>;
using unique_hfile = unique_any<HANDLE, detail::close_handle, true>;
using unique_hfind = unique_any<HANDLE, detail::find_close, true>;
using unique_hkey = unique_any<HKEY, detail::reg_close>;
using unique_hmodule = unique_any<HMODULE, detail::free_library>;
using unique_hdc = unique_any<HDC, detail::delete_dc>;
using unique_hgdiobj = unique_any<HGDIOBJ, detail::delete_object>;
using unique_hbitmap = unique_any<HBITMAP, detail::delete_bitmap>;
using unique_hicon = unique_any<HICON, detail::destroy_icon>;
using unique_hwnd = unique_any<HWND, detail::destroy_window>;
using unique_view = unique_any<void*, detail::unmap_view>;
// Memory the system allocated with LocalAlloc for the caller (CommandLineToArgvW).
template <typename T>
using unique_local_ptr = unique_any<T*, detail::local_free<T*>>;

// Releases a DC obtained with GetDC.
class window_dc {
public:
    // GetDC can fail and give null; the destructor then skips ReleaseDC. With no copy and no move,
    // each DC obtained is released once.
    explicit window_dc(HWND wnd) noexcept : wnd_(wnd), dc_(::GetDC(wnd)) {}
    ~window_dc()
    {
        if (dc_)
            ::ReleaseDC(wnd_, dc_);
    }
    window_dc(const window_dc&) = delete;
    window_dc& operator=(const window_dc&) = delete;
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND wnd_;
    HDC dc_;
};

// Keeps an object selected into a DC and selects the previous one back on
// destruction, before the object or the DC are freed.
class select_object {
public:
    select_object() noexcept = default;
    // SelectObject is called only when both the DC and the object are non-null; a failed selection
    // (HGDI_ERROR) is stored as null, so operator bool is false and reset() restores nothing.
    select_object(HDC dc, HGDIOBJ obj) noexcept : dc_(dc), old_(dc && obj ? ::SelectObject(dc, obj) : nullptr)
    {
        if (old_ == HGDI_ERROR)
            old_ = nullptr;
    }
    select_object(const select_object&) = delete;
    select_object& operator=(const select_object&) = delete;
    select_object(select_object&& other) noexcept
        : dc_(std::exchange(other.dc_, nullptr)), old_(std::exchange(other.old_, nullptr))
    {
    }
    // Restores this object's own selection before taking over other's DC and previous object.
    select_object& operator=(select_object&& other) noexcept
    {
        if (this != &other) {
            reset();
            dc_ = std::exchange(other.dc_, nullptr);
            old_ = std::exchange(other.old_, nullptr);
        }
        return *this;
    }
    ~select_object() { reset(); }

    // Whether the selection took place.
    explicit operator bool() const noexcept { return old_ != nullptr; }
    // After the previous object is selected back, both fields are cleared, so a second reset, the
    // destructor or a moved-from object does nothing.
    void reset() noexcept
    {
        if (old_)
            ::SelectObject(dc_, old_);
        dc_ = nullptr;
        old_ = nullptr;
    }

private:
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// Holds one reference to a COM interface.
template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~com_ptr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Takes over p without calling AddRef; the pointer held before is released only after the
    // swap.
    void reset(T* p = nullptr) noexcept
    {
        if (T* old = std::exchange(p_, p))
            old->Release();
    }
    // For out-parameters (CoCreateInstance, QueryInterface): releases the current one first.
    void** put_void() noexcept
    {
        reset();
        return reinterpret_cast<void**>(&p_);
    }

private:
    T* p_ = nullptr;
};

}  // namespace raii
