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

// A path given as str, bytes or os.PathLike, as the file system's bytes (os.fsencode): a name
// that is not UTF-8 keeps its bytes, and bytes are not taken for the text of their repr.
std::string PathBytes(const pybind11::handle& path);

// Text that may hold a name's bytes that are not UTF-8, as Python text with those bytes escaped.
pybind11::str ShownText(const std::string& text);

// An exception of `kind` (PyExc_ValueError, ...) carrying the command's own message, to throw,
// shown as ShownText shows it; OSErrorFor for an OSError.
pybind11::error_already_set ErrorFor(PyObject* kind, const std::string& message);
pybind11::error_already_set OSErrorFor(const std::string& message);

#endif
