#!/usr/bin/env python3
"""Writes the walking children's walk cycle into scene/assets/Units.scene (the `key` lines of their
hip, thigh, calf and arm bones), by inverse kinematics over a planted foot.

The cycle lasts one second (1000 to 2000 ms, the "walk" range of the pack) and carries the body
STRIDE metres: a foot on the ground moves back under the hip at exactly STRIDE metres a second,
so a unit that walks at the speed its animation is played for (Units.lua: the reference speed of
the speed-dependent animation is the same stride) leaves its planted foot where it is. Each leg
stands for DUTY of the cycle (both feet on the ground at the hand-overs) and swings through in
the rest with the foot lifted; the hip rides as high as the planted legs reach. The idle range
(0 to 999 ms) holds the built pose.

    tools/walkcycle.py [scene/assets/Units.scene]
"""
import math
import re
import sys

STRIDE = 0.9  # metres a cycle; Cycles.person.stride in scene/resources/scripts/Units.lua
DUTY = 0.56   # share of the cycle a foot is on the ground
REACH = 0.99  # the stance leg's hip to ankle, of the leg's length, at most
DIP = 0.01    # how far the hip sinks under what the legs reach as both feet are down, of the leg
BOB = 0.06    # the hip's rise and fall at most, of the leg
LIFT = 0.12   # the swinging foot's highest lift, of the leg's length
ARM = 15.0    # the upper arm's swing either side, in degrees
START, END, FRAMES = 1000, 2000, 30

# The walkers: leg segment (thigh = shin), hip half-width, shoulder (x, z from the spine).
WALKERS = {
    "Son": {"segment": 0.312, "hip": 0.069, "shoulder": (0.163, 0.4), "forearm": -0.2},
    "Daughter": {"segment": 0.287, "hip": 0.063, "shoulder": (0.149, 0.368), "forearm": -0.184},
}


def foot(phase):
    """The ankle relative to the point under the hip, (forward, up), over the leg's own phase
    (0: the heel strikes in front)."""
    phase %= 1.0
    front = STRIDE * DUTY / 2
    if phase < DUTY:
        return front - STRIDE * phase, 0.0, True
    # The swing leaves and meets the ground moving back under the hip as a planted foot does (a
    # cubic with the stance's speed at both ends), so the foot neither drags as it lifts nor skids
    # as it lands.
    u = (phase - DUTY) / (1 - DUTY)
    m = -STRIDE * (1 - DUTY)
    h00, h10, h01, h11 = 2 * u**3 - 3 * u**2 + 1, u**3 - 2 * u**2 + u, -2 * u**3 + 3 * u**2, u**3 - u**2
    return -front * h00 + m * h10 + front * h01 + m * h11, math.sin(math.pi * u), False


def leg_angles(segment, hip, y, z):
    """Thigh and knee rotations (degrees about x; positive swings the foot forward) that put the
    ankle at (y, z) from a hip at height `hip`."""
    dy, dz = y, hip - z
    d = min(math.hypot(dy, dz), 2 * segment * 0.99999)
    knee = math.acos(max(-1.0, min(1.0, d * d / (2 * segment * segment) - 1)))
    toward = math.atan2(dy, dz)
    return math.degrees(toward + knee / 2), -math.degrees(knee)


def cycle(walker):
    w = WALKERS[walker]
    seg = w["segment"]
    leg = 2 * seg
    times = [START + round((END - START) * i / FRAMES) for i in range(FRAMES + 1)]
    phases = {"L": 0.0, "R": 0.5}
    # How high the hip may ride over the cycle: as high as the planted legs reach.
    def ceiling(p):
        h = REACH * leg
        for s in phases:
            y, _, planted = foot(p + phases[s])
            if planted:
                h = min(h, math.sqrt((REACH * leg) ** 2 - y * y))
        return h
    # The hip rises and falls smoothly twice a cycle, lowest while both feet are down (a little
    # under that ceiling, so that it may rise between), as high as the ceiling lets it.
    def wave(p):
        return (1 - math.cos(4 * math.pi * (p - (DUTY - 0.5) / 2))) / 2
    fine = [i / 2000 for i in range(2000)]
    low = min(ceiling(p) for p in fine) - DIP * leg
    bob = min([BOB * leg] + [(ceiling(p) - low) / wave(p) for p in fine if wave(p) > 1e-3])
    rows = []
    for t in times:
        p = (t - START) / (END - START)
        feet = {s: foot(p + phases[s]) for s in phases}
        hip = low + bob * wave(p)
        row = {"t": t, "hip": hip}
        for s, (y, lift, _) in feet.items():
            row[s] = leg_angles(seg, hip, y, lift * LIFT * leg)
            row[s + "y"] = y
        rows.append(row)
    # The arms swing against the leg of their side, smoothed over a sixth of the cycle.
    n = FRAMES
    front = STRIDE * DUTY / 2
    for s in ("L", "R"):
        ys = [rows[i][s + "y"] for i in range(n)]
        k = n // 12
        smoothed = [sum(ys[(i + j) % n] for j in range(-k, k + 1)) / (2 * k + 1) for i in range(n)]
        for i in range(n + 1):
            a = -ARM * smoothed[i % n] / front
            rows[i][s + "arm"] = (a, 10 + 8 * max(0.0, a) / ARM + 4 * max(0.0, -a) / ARM)
    return rows


def fmt(v):
    s = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def keys(indent, at, rows, rotation, position=None):
    x, y, z = at
    # The built pose at 0, 998 and 999 ms: the pack's position spline then leaves the idle frames
    # (0 to 990 ms) exactly in it, whatever the walk's first key.
    out = [f"{indent}key {t} at={fmt(x)},{fmt(y)},{fmt(z)} rotate=0,0,0" for t in (0, 998, 999)]
    for r in rows:
        pz = position(r) if position else z
        out.append(f"{indent}key {r['t']} at={fmt(x)},{fmt(y)},{fmt(pz)} rotate={fmt(rotation(r))},0,0")
    return out


def rewrite(text):
    lines = text.split("\n")
    result = []
    i = 0
    current = None
    rows = {}
    while i < len(lines):
        line = lines[i]
        m = re.match(r'^object (\w+) \{', line)
        if m:
            current = m.group(1) if m.group(1) in WALKERS else None
            if current and current not in rows:
                rows[current] = cycle(current)
        b = re.match(r'^(\s*)object "(\w+)_armature#CC_Base_(\w+)" \{', line)
        if current and b and b.group(2) == current:
            result.append(line)
            i += 1
            at_line = lines[i]
            result.append(at_line)
            i += 1
            indent = b.group(1) + "  "
            at = tuple(float(v) for v in at_line.split()[1:4])
            bone, r = b.group(3), rows[current]
            while i < len(lines) and lines[i].strip().startswith("key "):
                i += 1
            side = bone[0]
            if bone == "Spine01":
                result += keys(indent, at, r, lambda row: 0.0, lambda row: row["hip"])
            elif bone.endswith("_Thigh"):
                result += keys(indent, at, r, lambda row: row[side][0], lambda row: row["hip"])
            elif bone.endswith("_Calf"):
                result += keys(indent, at, r, lambda row: row[side][1])
            elif bone.endswith("_Upperarm"):
                result += keys(indent, at, r, lambda row: row[side + "arm"][0])
            elif bone.endswith("_Forearm"):
                result += keys(indent, at, r, lambda row: row[side + "arm"][1])
            continue
        result.append(line)
        i += 1
    return "\n".join(result)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "scene/assets/Units.scene"
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(rewrite(text))


if __name__ == "__main__":
    main()
