#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a PREMIS document of tsvr-scan --premis offline, as far as the PREMIS 3 schema
can be held to without it: the namespace and version, each element's children in the
schema's order (the sequences below, written out from the schema's complex types),
identifiers of type then value, and links that lead somewhere. Prints one line per
fault on stderr and exits 1; else one line per object on stdout:
PATH<TAB>OUTCOME<TAB>NOTE<TAB>DATETIME<TAB>SIZE<TAB>FIXITY (ALGORITHM=DIGEST, ...)."""
import re
import sys
import xml.etree.ElementTree as ET

NS = "http://www.loc.gov/premis/v3"
XSI = "http://www.w3.org/2001/XMLSchema-instance"

# The children each element may have, in order: NAME, NAME? (optional), NAME* or NAME+.
SEQUENCES = {
    "premis": "object+ event* agent* rights*",
    "object": "objectIdentifier+ preservationLevel* significantProperties* objectCharacteristics+ "
              "originalName? storage* signatureInformation* relationship* linkingEventIdentifier* "
              "linkingRightsStatementIdentifier*",
    "objectIdentifier": "objectIdentifierType objectIdentifierValue",
    "objectCharacteristics": "compositionLevel? fixity* size? format+ creatingApplication* inhibitors* "
                             "objectCharacteristicsExtension*",
    "fixity": "messageDigestAlgorithm messageDigest messageDigestOriginator?",
    "format": "formatDesignation? formatRegistry? formatNote*",
    "formatDesignation": "formatName formatVersion?",
    "linkingEventIdentifier": "linkingEventIdentifierType linkingEventIdentifierValue",
    "event": "eventIdentifier eventType eventDateTime eventDetailInformation* eventOutcomeInformation* "
             "linkingAgentIdentifier* linkingObjectIdentifier*",
    "eventIdentifier": "eventIdentifierType eventIdentifierValue",
    "eventDetailInformation": "eventDetail? eventDetailExtension*",
    "eventOutcomeInformation": "eventOutcome? eventOutcomeDetail*",
    "eventOutcomeDetail": "eventOutcomeDetailNote? eventOutcomeDetailExtension*",
    "linkingAgentIdentifier": "linkingAgentIdentifierType linkingAgentIdentifierValue linkingAgentRole*",
    "linkingObjectIdentifier": "linkingObjectIdentifierType linkingObjectIdentifierValue linkingObjectRole*",
    "agent": "agentIdentifier+ agentName* agentType? agentVersion? agentNote* agentExtension* "
             "linkingEventIdentifier* linkingRightsStatementIdentifier* linkingEnvironmentIdentifier*",
    "agentIdentifier": "agentIdentifierType agentIdentifierValue",
}

faults = []


def name(e):
    if not e.tag.startswith("{" + NS + "}"):
        faults.append(f"{e.tag}: not in the PREMIS 3 namespace")
        return e.tag
    return e.tag[len(NS) + 2:]


def pattern(sequence):
    parts = []
    for item in sequence.split():
        base, mark = (item[:-1], item[-1]) if item[-1] in "?*+" else (item, "")
        parts.append(f"(?:{base} ){mark}")
    return re.compile("".join(parts) + r"\Z")


PATTERNS = {k: pattern(v) for k, v in SEQUENCES.items()}


def check(e):
    n = name(e)
    children = list(e)
    if n in PATTERNS:
        names = "".join(name(c) + " " for c in children)
        if not PATTERNS[n].match(names):
            faults.append(f"{n}: children out of order or missing: {names.strip()}")
    elif children:
        faults.append(f"{n}: has children, which PREMIS gives it none of")
    elif not (e.text or "").strip():
        faults.append(f"{n}: empty")
    for c in children:
        check(c)


def text(e, path):
    found = e.find(path, {"p": NS})
    return found.text if found is not None else None


def main():
    root = ET.parse(sys.argv[1]).getroot()
    if root.tag != "{%s}premis" % NS:
        faults.append(f"root element {root.tag}")
    if root.get("version") != "3.0":
        faults.append("no version 3.0")
    check(root)
    objects = root.findall("p:object", {"p": NS})
    events = {text(e, "p:eventIdentifier/p:eventIdentifierValue"): e for e in root.findall("p:event", {"p": NS})}
    agents = {text(a, "p:agentIdentifier/p:agentIdentifierValue") for a in root.findall("p:agent", {"p": NS})}
    paths = {text(o, "p:objectIdentifier/p:objectIdentifierValue") for o in objects}
    for o in objects:
        if o.get("{%s}type" % XSI) != "file":
            faults.append("object: not xsi:type file")
    for event_id, e in events.items():
        if text(e, "p:eventType") != "virus check":
            faults.append(f"event {event_id}: type {text(e, 'p:eventType')}")
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text(e, "p:eventDateTime") or ""):
            faults.append(f"event {event_id}: date-time {text(e, 'p:eventDateTime')}")
        if text(e, "p:linkingAgentIdentifier/p:linkingAgentIdentifierValue") not in agents:
            faults.append(f"event {event_id}: its agent is not in the document")
        if text(e, "p:linkingObjectIdentifier/p:linkingObjectIdentifierValue") not in paths:
            faults.append(f"event {event_id}: its object is not in the document")
    out = []
    for o in objects:
        event_id = text(o, "p:linkingEventIdentifier/p:linkingEventIdentifierValue")
        e = events.get(event_id)
        if e is None:
            faults.append(f"object: its event {event_id} is not in the document")
            continue
        fixity = ", ".join(
            f"{text(f, 'p:messageDigestAlgorithm')}={text(f, 'p:messageDigest')}"
            for f in o.findall("p:objectCharacteristics/p:fixity", {"p": NS}))
        out.append("\t".join([
            text(o, "p:objectIdentifier/p:objectIdentifierValue"),
            text(e, "p:eventOutcomeInformation/p:eventOutcome") or "",
            text(e, "p:eventOutcomeInformation/p:eventOutcomeDetail/p:eventOutcomeDetailNote") or "",
            text(e, "p:eventDateTime") or "",
            text(o, "p:objectCharacteristics/p:size") or "",
            fixity]))
    if len(events) != len(objects):
        faults.append(f"{len(objects)} objects but {len(events)} events")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
