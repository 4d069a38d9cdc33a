// An object of a user's that uses the C++ library, as a user's may though the agent's does not:
// strings, a vector, a stream to standard output and an exception thrown and caught inside its
// own entry. Built with exceptions on. Its init logs what each part gave, so that a test sees
// the library work in the command's process and in an object's own.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/ObjectDeclaration.h"
#include "platform/SystemLog.h"

namespace {

const int32_t SELECTOR_RESULT_CONNECT = 4;

class LibraryUser : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override
    {
        std::vector<std::string> words;
        for (const char* word : {"strings", "in", "a", "vector"}) words.emplace_back(word);
        std::string joined;
        for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;

        std::string caught = "nothing";
        try {
            if (!words.empty()) throw std::runtime_error("thrown inside the entry");
        } catch (const std::exception& error) {
            caught = error.what();
        }

        std::cout << "LibraryUser : standard output works" << std::endl;
        SystemLog(SYSTEMLOG_ERROR, "LibraryUser : %s; caught: %s", joined.c_str(), caught.c_str());
        return oSUCCESS;
    }
    void ResultConnect(void* message) { result_.ConnectHandler(message, nullptr); }

private:
    OObserver result_;  // a service to show, never connected
};

LibraryUser self;

constexpr OEntryPair LIBRARY_USER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_RESULT_CONNECT, ObjectEntry<self, &LibraryUser::ResultConnect>},
};

constexpr ObjectService LIBRARY_USER_SERVICES[] = {
    {"LibraryUser.Result.TivenAgentResult.O", SELECTOR_RESULT_CONNECT},
};

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"libraryuser"}, self, LIBRARY_USER_ENTRIES, LIBRARY_USER_SERVICES);
