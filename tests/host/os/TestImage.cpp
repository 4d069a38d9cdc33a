// A small object image for the loader's tests: one object with one subject service that logs
// each lifecycle event. Compile definitions make the broken variants the loader must refuse.
#include <stdint.h>
#include <stdlib.h>

#include "platform/OObject.h"
#include "platform/OPENR.h"
#include "platform/OSubject.h"
#include "platform/ObjectImage.h"
#include "platform/SystemLog.h"

#ifndef TEST_IMAGE_METASPACE
#define TEST_IMAGE_METASPACE OBJECT_IMAGE_METASPACE
#endif
#ifndef TEST_IMAGE_DEPENDENCY
#define TEST_IMAGE_DEPENDENCY OBJECT_IMAGE_DEPENDENCY
#endif

namespace {

const int32_t SELECTOR_CONTROL = 4;
const int32_t SELECTOR_READY = 5;

class TestImageObject : public OObject {
public:
    ~TestImageObject() override { delete subject; }

    OStatus OnInit(const OSystemEvent&) override
    {
        subject = new OSubject();
        RegisterServiceEntry(OServiceEntry{GetOID(), SELECTOR_CONTROL}, "TestImage.Out.Blob.S");
        subject->SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_READY});
        // One OPENR call, so a test sees the image's calls come back through the table.
        char design[ROBOT_DESIGN_NAME_SIZE];
        OPENR::GetRobotDesign(design);
        SystemLog(SYSTEMLOG_ERROR, "TestImage::OnInit() %s", design);
        // Design data of its own when the run gives it, read as a playlist would be.
        MemoryRegionID memID = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (OPENR::FindDesignData("TEST_IMAGE_DATA", &memID, &data, &size) == oSUCCESS && data != nullptr) {
            SystemLog(SYSTEMLOG_ERROR, "TestImage::OnInit() TEST_IMAGE_DATA %zu bytes: %.*s", size,
                      static_cast<int>(size), reinterpret_cast<const char*>(data));
            OPENR::DeleteDesignData(memID);
        }
        return oSUCCESS;
    }
    OStatus OnStart(const OSystemEvent&) override
    {
        SystemLog(SYSTEMLOG_ERROR, "TestImage::OnStart()");
        return oSUCCESS;
    }
    OStatus OnStop(const OSystemEvent&) override
    {
        SystemLog(SYSTEMLOG_ERROR, "TestImage::OnStop()");
        return oSUCCESS;
    }
    OStatus OnDestroy(const OSystemEvent&) override
    {
        SystemLog(SYSTEMLOG_ERROR, "TestImage::OnDestroy()");
        return oSUCCESS;
    }

    OSubject* subject = nullptr;
};

TestImageObject self;

void Lifecycle(void* message)
{
    self.ProcessSystemEvent(OSystemEvent(message));
    EndMethod();
}

void Control(void* message)
{
    self.subject->ControlHandler(message, nullptr);
    EndMethod();
}

void Ready(void* message)
{
    self.subject->ReadyHandler(message);
    EndMethod();
}

}  // namespace

#ifndef TEST_IMAGE_NO_HEADER
OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_HEADER_SECTION))) const ObjectImageHeader objectImageHeader = {
    "testimage", "testimage", 1, TEST_IMAGE_METASPACE, {3072, 16384, 0, 3, 1, 1, 64, 0, 144}, "none", -1, {}, 3, {},
};
#endif

OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_DEPENDENCY_SECTION))) const char objectImageDependency[] =
    TEST_IMAGE_DEPENDENCY;

OBJECT_IMAGE_EXPORT void ObjectImageStart(void* startMessage);

OBJECT_IMAGE_EXPORT const OEntryPair objectImageEntryTable[] = {
    {oSYSTEM_EVENT_INIT, Lifecycle},         {oSYSTEM_EVENT_START, Lifecycle}, {oSYSTEM_EVENT_STOP, Lifecycle},
    {oSYSTEM_EVENT_DESTROY, Lifecycle},      {SELECTOR_CONTROL, Control},      {SELECTOR_READY, Ready},
    {oEND_OF_ENTRY_TABLE, ObjectImageStart},
};

#ifdef TEST_IMAGE_EXIT_AT_LOAD
// A constructor that ends the program that loads the image.
__attribute__((constructor)) static void ExitAtLoad() { exit(0); }
#endif

#if defined(TEST_IMAGE_CRASH_AT_START)
volatile uintptr_t nowhere = 0;
#endif

void ObjectImageStart(void* startMessage)
{
#if defined(TEST_IMAGE_SPIN_AT_START)
    // A start-up routine that never returns, and one that writes where nothing is mapped.
    for (volatile bool forever = true; forever;) {}
#elif defined(TEST_IMAGE_CRASH_AT_START)
    *reinterpret_cast<volatile int*>(nowhere) = 1;
#endif
#ifdef TEST_IMAGE_BROKEN_START
    StartObject(self, nullptr, startMessage);
#else
    StartObject(self, objectImageEntryTable, startMessage);
#endif
}
