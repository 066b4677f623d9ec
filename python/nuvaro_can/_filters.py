"""python-can filters as acceptance masks and filters of the LORNEX adapter's MCP2510.

The controller has two masks: mask 0 over filters 0 and 1 (receive buffer 0), mask 1 over
filters 2 to 5 (buffer 1); a frame is taken when it matches any filter under that filter's
mask, and a filter takes either standard or extended frames. The registers pass at least every
frame the python-can filters pass (where the filters do not fit, a looser mask); python-can's
own check after them keeps the result exact.
"""

from typing import List, Optional, Sequence, Tuple

Image = bytes  # SIDH, SIDL, EID8, EID0

_EXIDE = 0x08  # SIDL bit: the filter takes extended frames


def image(sid: int, eid: int, extended: bool = False) -> Image:
    return bytes(
        (
            (sid >> 3) & 0xFF,
            ((sid & 0x07) << 5) | (_EXIDE if extended else 0) | ((eid >> 16) & 0x03),
            (eid >> 8) & 0xFF,
            eid & 0xFF,
        )
    )


def _entries(filters) -> List[Tuple[Image, Image]]:
    """(filter image, mask image) per frame kind each python-can filter takes."""
    out = []
    for f in filters:
        ident, mask = f["can_id"], f["can_mask"]
        kinds = (f["extended"],) if "extended" in f else (False, True)
        for extended in kinds:
            if extended:
                ident29, mask29 = ident & 0x1FFFFFFF, mask & 0x1FFFFFFF
                out.append((image(ident29 >> 18, ident29 & 0x3FFFF, True), image(mask29 >> 18, mask29 & 0x3FFFF)))
            else:
                out.append((image(ident & 0x7FF, 0), image(mask & 0x7FF, 0)))
    return out


def _group(entries, slots) -> Tuple[Image, List[Image]]:
    """One mask for the entries (the bits all of them compare) and slots filters (the last
    repeated)."""
    mask = bytes(a for a in entries[0][1])
    for _, m in entries[1:]:
        mask = bytes(x & y for x, y in zip(mask, m))
    values = [e[0] for e in entries]
    values += [values[-1]] * (slots - len(values))
    return mask, values


def mcp_acceptance(filters: Optional[Sequence[dict]]):
    """(mask 0, [filter 0, 1], mask 1, [filter 2 .. 5]), or None to take every frame (no
    filters, or more than six kinds of frame to tell apart)."""
    if not filters:
        return None
    entries = _entries(filters)
    if len(entries) > 6:
        return None
    # Kinds kept apart where they fit: a mask shared by standard and extended filters compares
    # only what both compare.
    standard = [e for e in entries if not e[0][1] & _EXIDE]
    extended = [e for e in entries if e[0][1] & _EXIDE]
    if standard and extended and len(standard) <= 2 and len(extended) <= 4:
        first, second = standard, extended
    elif standard and extended and len(extended) <= 2 and len(standard) <= 4:
        first, second = extended, standard
    elif len(entries) <= 4:
        first, second = entries[:1], entries
    else:
        first, second = entries[:2], entries[2:]
    mask0, values0 = _group(first, 2)
    mask1, values1 = _group(second, 4)
    return mask0, values0, mask1, values1
