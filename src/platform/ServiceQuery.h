#pragma once

#include <string>
#include <vector>

namespace quillon::platform {

// The result of a service query, shaped as the WMI query function returns it: Count > 0 when objects
// came back, 0 when none, -1 on failure; Table[0] holds the property names and column 0 the row numbers,
// rows 1..Instances the objects.
struct ServiceQueryResult {
    int Count = -1;
    int Instances = 0;
    std::vector<std::vector<std::string>> Table;
    std::string Error;
};

// COM initialised for the calling thread while it lives (nothing to do on Linux).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    [[maybe_unused]] bool FInitialised = false;
};

// Runs a query of the form
//   SELECT p1, p2, ... FROM Win32_Service [WHERE a='x' AND b<>'y' ...]
// on the local machine's services. Computer "." is the local machine; the credentials empty.
ServiceQueryResult QueryServices(const std::string& Computer, const std::string& NameSpace,
                                 const std::string& User, const std::string& Password,
                                 const std::string& Wql);

} // namespace quillon::platform
