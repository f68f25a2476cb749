#pragma once
// The little COM that the WebView2 host needs: an owning pointer and handlers made from lambdas.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quillbox::win32 {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() {
        if (ptr_) ptr_->Release();
    }
    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* ptr) {
        ComPtr result;
        result.ptr_ = ptr;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr share(T* ptr) {
        if (ptr) ptr->AddRef();
        return adopt(ptr);
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T** put() {
        *this = ComPtr();
        return &ptr_;
    }
    template <class U>
    ComPtr<U> query(REFIID iid) const {
        ComPtr<U> result;
        if (ptr_) ptr_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
        return result;
    }

private:
    T* ptr_ = nullptr;
};

// A COM object with one Invoke method that runs a function: every WebView2 completion and event
// handler has that shape.
template <class Interface, const IID& iid, class... Args>
class Handler final : public Interface {
public:
    static ComPtr<Interface> make(std::function<HRESULT(Args...)> function) {
        return ComPtr<Interface>::adopt(new Handler(std::move(function)));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    explicit Handler(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}
    std::function<HRESULT(Args...)> function_;
    std::atomic<ULONG> references_{1};
};

// Frees a string the system allocated for us.
struct CoString {
    wchar_t* text = nullptr;
    CoString() = default;
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;
    ~CoString() { ::CoTaskMemFree(text); }
    wchar_t** put() { return &text; }
};

}  // namespace quillbox::win32
