"""Finding and loading NuvaroLink (and, for simulated channels, the simulation library) with
ctypes, and the C prototypes the package calls."""

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

import can

try:
    from . import _paths
except ImportError:  # a bare source tree: only the package folder and the system are searched
    _paths = None

_IS_WINDOWS = sys.platform.startswith("win") or sys.platform == "cygwin"

# File names of the project's libraries: the soname first, then the development link.
LINK_NAMES = ("NuvaroLink.dll",) if _IS_WINDOWS else ("libNuvaroLink.so.1", "libNuvaroLink.so")
SIM_NAMES = ("nuvaro_sim_channels.dll",) if _IS_WINDOWS else ("nuvaro_sim_channels.so",)
# Installed libraries carry no run path of their own: the project's libraries that NuvaroLink
# needs are loaded from its folder first, so the loader finds them by name. (Windows looks in
# the DLL's folder by itself.)
_NEIGHBOURS = () if _IS_WINDOWS else ("libNuvoCore.so.1", "libNuvoNet.so.1")
_kept = []  # the neighbours stay loaded with NuvaroLink

# Who to ask for what is missing.
_INSTALL_HINT = (
    "install NuvaroLink with its Python package (cmake --install <build> --prefix <prefix>), "
    "or put the library beside the package or on the system's library path"
)


class CANMsg(ctypes.Structure):
    """The library's frame record; field order and widths are its binary interface."""

    _fields_ = [
        ("Id11", ctypes.c_uint16),
        ("Id18", ctypes.c_uint32),
        ("Id29", ctypes.c_uint32),
        ("DLC", ctypes.c_uint8),
        ("RTR", ctypes.c_uint8),
        ("Extended", ctypes.c_uint8),
        ("Data", ctypes.c_uint8 * 8),
        ("Hour", ctypes.c_uint16),
        ("Minute", ctypes.c_uint16),
        ("Second", ctypes.c_uint16),
        ("Millisecond", ctypes.c_uint16),
        ("TimeStamp", ctypes.c_uint32),
        ("Reserved", ctypes.c_uint32),
    ]


class FoundFentra(ctypes.Structure):
    """One FENTRA adapter the simulation library's list found."""

    _fields_ = [("serial", ctypes.c_char * 16), ("description", ctypes.c_char * 64)]


LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p)
_B = ctypes.c_bool
_U8 = ctypes.c_uint8
_U16 = ctypes.c_uint16
_U32 = ctypes.c_uint32
_I32 = ctypes.c_int32
_P = ctypes.c_void_p
_PMSG = ctypes.POINTER(CANMsg)
_PU8 = ctypes.POINTER(ctypes.c_uint8)

# name: (result, arguments). Only what the package uses.
_LINK_PROTOTYPES = {
    "BRIVEL_Open": (_B, []),
    "BRIVEL_Close": (_B, []),
    "BRIVEL_SendCANMessage": (_B, [CANMsg]),
    "BRIVEL_GetCANMessage": (_B, [_PMSG]),
    "BRIVEL_WaitForRxMessage": (_B, [_U32]),
    "BRIVEL_SetTimeStampMode": (None, [_B]),
    "BRIVEL_ClearBuffers": (None, []),
    "FENTRA_PrepareAdapterEx": (_P, [_I32, ctypes.c_char_p]),
    "FENTRA_DestroyAdapter": (None, [_P]),
    "FENTRA_SelectActualAdapterAccess": (_P, [_P]),
    "FENTRA_UnselectActualAdapterAccess": (None, []),
    "FENTRA_Open": (_B, [_I32, _B, LogCallback, _I32]),
    "FENTRA_OpenListenOnly": (_B, [_I32, _B, LogCallback]),
    "FENTRA_Close": (_B, []),
    "FENTRA_SendCANMessage": (_B, [CANMsg]),
    "FENTRA_GetCANMessage": (_B, [_PMSG]),
    "FENTRA_WaitForRxMessage2": (_B, [_U32, _P]),
    "FENTRA_GetTXBufferLength": (_U32, []),
    "FENTRA_ClearBuffers": (None, []),
    "FENTRA_SetTimeStampMode": (None, [_B]),
    "FENTRA_GetTEC": (_U8, []),
    "FENTRA_GetREC": (_U8, []),
    "LORNEX_Open": (_B, [_U16, _I32, LogCallback, _P, _U32, _B, _B, _U32]),
    "LORNEX_Close": (_B, []),
    "LORNEX_SendCANMessage": (_B, [CANMsg]),
    "LORNEX_GetCANMessage": (_B, [_PMSG]),
    "LORNEX_WaitForRxMessage": (_B, [_U32]),
    "LORNEX_SetTimeStampMode": (None, [_B]),
    "LORNEX_SetListenOnlyMode": (None, []),
    "LORNEX_SetNormalMode": (None, []),
    "LORNEX_SetConfigMode": (None, []),
    "LORNEX_SetDefaultFilters": (None, []),
    "LORNEX_SetMaskGroup": (_I32, [_U8, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    "LORNEX_EnterCriticalSectionSPI": (None, []),
    "LORNEX_LeaveCriticalSectionSPI": (None, []),
    "LORNEX_ClearBuffers": (None, []),
    "LORNEX_GetTXBufferLength": (_U32, []),
    "LORNEX_GetTEC": (_U8, []),
    "LORNEX_GetREC": (_U8, []),
    "GALDIR_PrepareAdapter": (_P, [_PU8, _U32]),
    "GALDIR_DestroyAdapter": (None, [_P]),
    "GALDIR_SelectActualAdapter": (_P, [_P]),
    "GALDIR_Open": (_B, [_I32, LogCallback, _PU8, _U32]),
    "GALDIR_Close": (_B, []),
    "GALDIR_SendCANMessage": (_B, [CANMsg]),
    "GALDIR_GetCANMessage": (_B, [_PMSG]),
    "GALDIR_WaitForRxMessage": (_B, [_U32]),
    "GALDIR_GetTXBufferLength": (_U32, []),
    "GALDIR_GetTEC": (_U8, []),
    "GALDIR_GetREC": (_U8, []),
    "CANMsgUpdateFrom29": (None, [_PMSG]),
}

_SIM_PROTOTYPES = {
    "NuvaroSimPlug": (_I32, [ctypes.c_char_p, _I32, _I32, ctypes.c_char_p, _U32]),
    "NuvaroSimAdapterInfo": (_B, [_I32, ctypes.c_char_p, _U32, ctypes.POINTER(_U32)]),
    "NuvaroSimWaitReady": (_B, [_I32, _U32]),
    "NuvaroSimUnplug": (None, [_I32]),
    "NuvaroSimHideUsb": (None, [_B]),
    "NuvaroSimRejected": (ctypes.c_uint64, [_I32]),
    "NuvaroSimCut": (_B, [_I32, _B]),
    "NuvaroSimPartnerSend": (_B, [ctypes.c_char_p, _PMSG]),
    "NuvaroSimPartnerPlay": (_B, [ctypes.c_char_p, _PMSG, _U32, _U32]),
    "NuvaroSimPartnerRecord": (_B, [ctypes.c_char_p, _B]),
    "NuvaroSimPartnerTake": (_U32, [ctypes.c_char_p, _PMSG, _U32, _U32]),
    "NuvaroFindFentraAdapters": (_I32, [ctypes.POINTER(FoundFentra), _U32, ctypes.c_char_p, _U32]),
}


def _search_dirs():
    """Folders searched before the system's: the package's own, the NUVARO_CAN_LIBRARY_PATH
    folders, then the project's library folders as installed beside the package."""
    here = Path(__file__).resolve().parent
    dirs = [here]
    extra = os.environ.get("NUVARO_CAN_LIBRARY_PATH", "")
    dirs += [Path(d) for d in extra.split(os.pathsep) if d]
    for d in getattr(_paths, "LIBRARY_DIRS", ()):
        p = Path(d)
        dirs.append(p if p.is_absolute() else (here / p).resolve())
    return dirs


def _load(names, dirs, system):
    """The first of names found in dirs, else (system set) from the system's search path."""
    tried = []
    for d in dirs:
        for name in names:
            path = d / name
            if path.is_file():
                if _IS_WINDOWS and hasattr(os, "add_dll_directory"):
                    os.add_dll_directory(str(d))  # its neighbours (NuvoCore, NuvoNet, runtime)
                for neighbour in _NEIGHBOURS:
                    if (d / neighbour).is_file() and names is LINK_NAMES:
                        _kept.append(ctypes.CDLL(str(d / neighbour)))
                return ctypes.CDLL(str(path)), path
            tried.append(str(path))
    if system:
        for name in names:
            try:
                return ctypes.CDLL(name), Path(name)
            except OSError:
                tried.append(name + " (system)")
    raise OSError("not found: " + ", ".join(tried))


def _bind(lib, prototypes):
    for name, (result, arguments) in prototypes.items():
        fn = getattr(lib, name)
        fn.restype = result
        fn.argtypes = arguments


_lock = threading.Lock()
_link = None
_sim = None


def link():
    """NuvaroLink, loaded once; CanInterfaceNotImplementedError saying what to install."""
    global _link
    with _lock:
        if _link is None:
            try:
                lib, _ = _load(LINK_NAMES, _search_dirs(), system=True)
                _bind(lib, _LINK_PROTOTYPES)
            except (OSError, AttributeError) as e:
                raise can.CanInterfaceNotImplementedError(
                    f"nuvaro: cannot load the NuvaroLink library ({e}); {_INSTALL_HINT}"
                ) from None
            _link = lib
        return _link


def sim():
    """The package's own library (simulated channels, the FENTRA adapter list), loaded after
    NuvaroLink so that both share the one NuvaroLink of the process."""
    global _sim
    link()
    with _lock:
        if _sim is None:
            try:
                lib, _ = _load(SIM_NAMES, _search_dirs(), system=False)
                _bind(lib, _SIM_PROTOTYPES)
            except (OSError, AttributeError) as e:
                raise can.CanInterfaceNotImplementedError(
                    f"nuvaro: simulated channels and adapter lists need the simulation library ({e}); it is "
                    f"installed inside the nuvaro_can package by cmake --install"
                ) from None
            _sim = lib
        return _sim
