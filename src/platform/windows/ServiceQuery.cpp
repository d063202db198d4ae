/*
 * Runs a caller's WQL query on a chosen computer and namespace and returns the answer as a table
 * of text. The column names are cut out of the query itself, then used both as the header row and
 * to fetch each object's values. Failures are reported by the name of the failing step in Error,
 * with an empty table. The caller's ComApartment must be created before QueryServices and outlive
 * it, on the same thread.
 */
#include "ServiceQuery.h"

#include "Wide.h"

#include <objbase.h>
#include <wbemidl.h>

namespace quillon::platform {

namespace {

using detail::Utf8;
using detail::Wide;

// Sole owner of a COM reference; with no AddRef here, copies are forbidden.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_)
            p_->Release();
    }
    // The old pointer is not released, so this is for an empty ComPtr.
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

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
    // Gives text for any variant that can be converted to a string, and an empty string for null,
    // empty or inconvertible values.
    std::string Text() {
        if (v_.vt == VT_BSTR)
            return Utf8(v_.bstrVal);
        Variant copy;
        if (v_.vt != VT_NULL && v_.vt != VT_EMPTY &&
            SUCCEEDED(VariantChangeType(copy.get(), &v_, 0, VT_BSTR)))
            return Utf8(copy.get()->bstrVal);
        return {};
    }

private:
    VARIANT v_;
};

// Takes the names between "SELECT " and " FROM ", matched in upper case. In "SELECT Name, State
// FROM X", from is 18, so 18 - 0 - 7 = 11 characters, "Name, State", are split into "Name" and
// "State". Without both keywords the list is empty.
std::vector<std::string> SelectedProperties(const std::string& wql) {
    std::vector<std::string> props;
    const auto select = wql.find("SELECT ");
    const auto from = wql.find(" FROM ");
    if (select == std::string::npos || from == std::string::npos)
        return props;
    std::string list = wql.substr(select + 7, from - select - 7);
    size_t start = 0;
    // start may equal the size after a trailing comma; the last piece is then empty and skipped
    // below.
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        std::string p = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto b = p.find_first_not_of(' '), e = p.find_last_not_of(' ');
        if (b != std::string::npos)
            props.push_back(p.substr(b, e - b + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return props;
}

} // namespace

ComApartment::ComApartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Remembered because only a successful initialisation may be balanced by CoUninitialize.
    FInitialised = SUCCEEDED(hr);
}

ComApartment::~ComApartment() {
    if (FInitialised)
        CoUninitialize();
}

// The caller has initialised COM for its thread (ComApartment).
ServiceQueryResult QueryServices(const std::string& Computer, const std::string& NameSpace,
                                 const std::string& User, const std::string& Password,
                                 const std::string& Wql) {
    ServiceQueryResult result;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.put())))) {
        result.Error = "WbemLocator";
        return result;
    }
    // An empty Computer means the local machine: with namespace root\CIMV2 this gives
    // \\.\root\CIMV2.
    const std::wstring resource = L"\\\\" + Wide(Computer.empty() ? "." : Computer) + L"\\" + Wide(NameSpace);
    Bstr res(resource), user(Wide(User)), password(Wide(Password));
    ComPtr<IWbemServices> services;
    // A null user or password makes WMI use the current logon, which an empty string would not ask
    // for.
    if (FAILED(locator->ConnectServer(res.get(), User.empty() ? nullptr : user.get(),
                                      Password.empty() ? nullptr : password.get(), nullptr, 0, nullptr,
                                      nullptr, services.put()))) {
        result.Error = "ConnectServer";
        return result;
    }
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    Bstr language(L"WQL"), query(Wide(Wql));
    ComPtr<IEnumWbemClassObject> objects;
    if (FAILED(services->ExecQuery(language.get(), query.get(),
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   objects.put()))) {
        result.Error = "ExecQuery";
        return result;
    }
    const std::vector<std::string> props = SelectedProperties(Wql);
    // The header starts with a blank cell, standing above the row numbers.
    result.Table.push_back({""});
    for (const std::string& p : props)
        result.Table[0].push_back(p);
    for (;;) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // With WBEM_FLAG_RETURN_IMMEDIATELY a query that cannot run fails here rather than in ExecQuery.
        const HRESULT next = objects->Next(WBEM_INFINITE, 1, object.put(), &returned);
        if (FAILED(next)) {
            // Rows already read are discarded, header included, so an error comes with no partial
            // table.
            result.Table.clear();
            result.Error = "Next";
            return result;
        }
        if (next != WBEM_S_NO_ERROR || returned == 0)
            break;
        // The header is already in the table, so its size is the row number: the first object gets
        // "1".
        std::vector<std::string> row{std::to_string(result.Table.size())};
        for (const std::string& p : props) {
            Variant value;
            const std::wstring name = Wide(p);
            // A property that cannot be read still adds an empty cell, which keeps later values
            // under their own headers.
            if (SUCCEEDED(object->Get(name.c_str(), 0, value.get(), nullptr, nullptr)))
                row.push_back(value.Text());
            else
                row.push_back({});
        }
        result.Table.push_back(row);
    }
    // The header is not an instance: a table of 4 rows gives 3.
    result.Instances = static_cast<int>(result.Table.size()) - 1;
    result.Count = result.Instances;
    return result;
}

} // namespace quillon::platform
