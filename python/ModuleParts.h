// The pieces the Python module is made of, each adding its classes and functions to the module,
// and the few helpers they share.
#ifndef PYTHON_MODULEPARTS_H
#define PYTHON_MODULEPARTS_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdint.h>

#include <string>

void AddArchiveParts(pybind11::module_& module);
void AddSessionParts(pybind11::module_& module);

// The agent's image and the demo archive installed with the module, found from where it was loaded.
std::string AgentImagePath();
std::string DemoArchivePath();

// An entry name as Python text: UTF-8, with other bytes kept as surrogates; "" for null.
pybind11::str DecodeName(const char* name);

// Why `bytes` are not an archive the reader can be attached to; "" when they are.
std::string ArchiveProblem(const uint8_t* bytes, size_t size);

// NumPy, or ImportError saying it is needed.
pybind11::module_ ImportNumpy();

// An OSError carrying the command's own message, to throw.
pybind11::error_already_set OSErrorFor(const std::string& message);

#endif
