// The real program's choice of driver: the chip maker's library only when it
// loads with all nine calls, the kernel's serial ports in every other case.

#include "drivers/DriverChoice.h"
#include "drivers/SerialPortDriver.h"
#include "drivers/VendorLibraryDriver.h"
#include "support/FakeVendorLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ChoiceCase {
    std::string what;
    std::string libraryPath;
    bool vendorExpected;
};

std::vector<ChoiceCase> ChoiceCases()
{
    std::vector<ChoiceCase> cases{
        {"the full library", FakeVendorLibrary::FullPath(), true},
        {"no library", "/nonexistent/libftd2xx.so", false},
    };
    for (const auto &[call, path] : FakeVendorLibrary::LackingOneCall()) {
        cases.push_back({"a library without " + call, path, false});
    }
    return cases;
}

TEST(DriverChoice, TakesTheMakersLibraryOnlyWhenItOffersEveryCall)
{
    const DriverTable &serial = SerialPortDriver::Driver();
    for (const ChoiceCase &c : ChoiceCases()) {
        SCOPED_TRACE(c.what);
        const DriverTable &chosen = DriverChoice::ForRealModules(c.libraryPath.c_str());
        if (c.vendorExpected) {
            EXPECT_NE(&chosen, &serial);
            EXPECT_TRUE(VendorLibraryDriver::IsLoaded());
            // The chosen table reaches the library, not the serial ports.
            FakeVendorLibrary fake;
            ASSERT_TRUE(fake.Attach()) << fake.Failure();
            fake.Control().deviceCount = 7;
            std::uint32_t count = 0;
            EXPECT_EQ(chosen.listDevices(&count, nullptr, ListFlags::NumberOnly), Status::Ok);
            EXPECT_EQ(count, 7u);
        } else {
            EXPECT_EQ(&chosen, &serial);
            EXPECT_FALSE(VendorLibraryDriver::IsLoaded());
        }
        VendorLibraryDriver::Unload();
    }
}

} // namespace
