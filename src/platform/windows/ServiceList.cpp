/*
 * Reads the local machine's services through WMI and turns each returned object into a
 * ServiceEntry, mapping the start mode and state words to enums. ListServices connects, queries
 * and walks the results; DescribeServices takes that full list and filters it by name. Small owner
 * classes release the COM pointers, strings and variants, so an early return needs no cleanup of
 * its own.
 */
#include "ServiceList.h"

#include "Wide.h"

#include <algorithm>
#include <objbase.h>
#include <wbemidl.h>

namespace quillon::platform {

namespace {

using detail::Utf8;
using detail::Wide;

// Owns one COM reference and releases it on destruction. Copying is disabled because a copy made
// without AddRef would release the same reference twice.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_)
            p_->Release();
    }
    // For output parameters. It overwrites without releasing, so pass it only while the pointer is
    // still empty.
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// The WMI calls take BSTRs, which carry a length prefix that a plain wide literal lacks.
class Bstr {
public:
    explicit Bstr(const std::wstring& s) : b_(SysAllocString(s.c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }

private:
    BSTR b_;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }
    // Strings are converted directly, null and empty variants give an empty string, and other
    // types go through VariantChangeType, so the integer 5 becomes "5". A value that cannot be
    // converted also gives an empty string.
    std::string Text() {
        if (v_.vt == VT_BSTR)
            return Utf8(v_.bstrVal);
        // The conversion goes to a second variant, which frees its own string and leaves v_
        // unchanged.
        Variant copy;
        if (v_.vt != VT_NULL && v_.vt != VT_EMPTY &&
            SUCCEEDED(VariantChangeType(copy.get(), &v_, 0, VT_BSTR)))
            return Utf8(copy.get()->bstrVal);
        return {};
    }

private:
    VARIANT v_;
};

// COM for the calling thread while it lives.
class ComApartment {
public:
    // Each successful CoInitializeEx, even on a thread already initialised, needs its own
    // CoUninitialize; a failed one must have none.
    ComApartment() : FInitialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (FInitialised)
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool FInitialised;
};

// Manual is also the answer for empty or unrecognised text.
ServiceStartMode StartMode(const std::string& text) {
    if (text == "Boot")
        return ServiceStartMode::Boot;
    if (text == "System")
        return ServiceStartMode::System;
    if (text == "Auto")
        return ServiceStartMode::Auto;
    if (text == "Disabled")
        return ServiceStartMode::Disabled;
    return ServiceStartMode::Manual;
}

// Compares the exact text, case and spaces included; anything else is Unknown.
ServiceState State(const std::string& text) {
    static const std::pair<const char*, ServiceState> states[] = {
        {"Stopped", ServiceState::Stopped},
        {"Start Pending", ServiceState::StartPending},
        {"Stop Pending", ServiceState::StopPending},
        {"Running", ServiceState::Running},
        {"Continue Pending", ServiceState::ContinuePending},
        {"Pause Pending", ServiceState::PausePending},
        {"Paused", ServiceState::Paused},
    };
    for (const auto& [name, state] : states)
        if (text == name)
            return state;
    return ServiceState::Unknown;
}

} // namespace

// Win32_Service through WMI.
bool ListServices(std::vector<ServiceEntry>& services, std::string& error) {
    services.clear();
    // Declared before the COM pointers so that it is destroyed after them: they must be released
    // before CoUninitialize runs.
    ComApartment com;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.put())))) {
        error = "WbemLocator";
        return false;
    }
    Bstr resource(L"\\\\.\\root\\CIMV2");
    ComPtr<IWbemServices> wmi;
    if (FAILED(locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      wmi.put()))) {
        error = "ConnectServer";
        return false;
    }
    // Lets WMI act under the caller's identity when it serves calls made through this proxy.
    CoSetProxyBlanket(wmi.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    Bstr language(L"WQL"),
        query(L"SELECT Name, Description, PathName, StartMode, State, Status FROM Win32_Service");
    ComPtr<IEnumWbemClassObject> objects;
    if (FAILED(wmi->ExecQuery(language.get(), query.get(),
                              WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                              objects.put()))) {
        error = "ExecQuery";
        return false;
    }
    for (;;) {
        // A fresh pointer each turn, so the previous object is released before the next is
        // fetched.
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // With WBEM_FLAG_RETURN_IMMEDIATELY a query that cannot run fails here rather than in ExecQuery.
        const HRESULT next = objects->Next(WBEM_INFINITE, 1, object.put(), &returned);
        if (FAILED(next)) {
            // Drops the entries already read: a failure never leaves a partial list.
            services.clear();
            error = "Next";
            return false;
        }
        // The end of the results is a success code, WBEM_S_FALSE, which the FAILED test lets
        // through.
        if (next != WBEM_S_NO_ERROR || returned == 0)
            return true;
        auto property = [&](const wchar_t* name) {
            Variant value;
            return SUCCEEDED(object->Get(name, 0, value.get(), nullptr, nullptr)) ? value.Text()
                                                                                  : std::string();
        };
        services.push_back({property(L"Name"), property(L"Description"), property(L"PathName"),
                            StartMode(property(L"StartMode")), State(property(L"State")),
                            property(L"Status")});
    }
}

bool DescribeServices(const std::vector<std::string>& names, std::vector<ServiceEntry>& services,
                      std::string& error) {
    if (!ListServices(services, error))
        return false;
    // The result keeps WMI's order, not that of names. Matching is case-sensitive, and a name
    // without a service is simply absent, with no error.
    std::erase_if(services, [&names](const ServiceEntry& s) {
        return std::find(names.begin(), names.end(), s.name) == names.end();
    });
    return true;
}

} // namespace quillon::platform
