# quavertell_allocation_count: the allocation counter of tests/AllocationCount.h, for the tests
# and the benchmarks. Its malloc and its kin are exported, so that the images a program loads
# call them too; under AddressSanitizer its hook counts and nothing is exported.
include_guard(GLOBAL)
add_library(quavertell_allocation_count OBJECT ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
target_include_directories(quavertell_allocation_count PRIVATE ${PROJECT_SOURCE_DIR})
if(NOT QUAVERTELL_SANITIZE)
  target_link_options(quavertell_allocation_count INTERFACE
    -Wl,--export-dynamic-symbol=malloc,--export-dynamic-symbol=calloc
    -Wl,--export-dynamic-symbol=realloc,--export-dynamic-symbol=free
    -Wl,--export-dynamic-symbol=memalign,--export-dynamic-symbol=aligned_alloc
    -Wl,--export-dynamic-symbol=posix_memalign)
endif()
