// Each bundle carries its own static protobuf. Free its process-wide data when
// the host unloads the bundle; never earlier, protobuf cannot start again.
#include <google/protobuf/stubs/common.h>

__attribute__((destructor)) static void QuorvelReleaseProtobuf() {
    google::protobuf::ShutdownProtobufLibrary();
}
