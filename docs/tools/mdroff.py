#!/usr/bin/env python3
"""Manual pages from the Markdown pages of docs/, and the checks on those pages.

The pages use a small part of Markdown: headings, paragraphs, lists, tables, fenced code,
`code`, *emphasis*, **strong** and [links](target). Each is turned into man(7) roff here:

  mdroff.py api --out DIR --version V --date D PAGE.md...
      one section-3 page per function page (docs/api/NAME.md -> DIR/NAME.3) and, from the
      overview page docs/api/README.md, qornetalm.3 with the list of the functions
  mdroff.py sections --out FILE --page PAGE.md HEADING...
      the named sections of one page, as .SH sections to put into another manual page
  mdroff.py check-api --header IQorNetAlm.h --readme README.md PAGE.md...
      every export of the header's function list has its page, no page names a function that
      is not exported, and the README's table gives each one with its page's summary line
  mdroff.py check-links FILE.md...
      every relative link names a file of the tree, and every #anchor a heading of its target
"""
import argparse
import os
import re
import sys

# The characters beyond ASCII that the pages may hold, as roff writes them; any other is an
# error, so that a page renders the same whatever the reader's locale.
SPECIAL = {
    "\u00d7": r"\(mu", "\u2192": r"\(->", "\u2190": r"\(<-", "\u2026": "...", "\u2013": r"\(en",
    "\u2014": r"\(em", "\u2264": r"\(<=", "\u2265": r"\(>=", "\u2019": "'", "\u00b5": r"\(mc",
}


class PageError(Exception):
    pass


def escape(text, where):
    out = []
    for ch in text:
        if ch == "\\":
            out.append(r"\e")
        elif ord(ch) < 128:
            out.append(ch)
        elif ch in SPECIAL:
            out.append(SPECIAL[ch])
        else:
            raise PageError(f"{where}: character U+{ord(ch):04X} has no roff form (add it to SPECIAL)")
    return "".join(out)


INLINE = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|\*([^*\s][^*]*?)\*|\[([^\]]+)\]\(([^)\s]+)\)")


def inline(text, where, pages):
    """One line of running text: code and strong in bold, emphasis in italics, a link to a
    function page as NAME(3), any other link as its text."""
    out = []
    at = 0
    for m in INLINE.finditer(text):
        out.append(escape(text[at:m.start()], where))
        at = m.end()
        if m.group(1) is not None:
            # Bold, with real minus signs.
            out.append(r"\fB" + escape(m.group(1), where).replace("-", r"\-") + r"\fR")
        elif m.group(2) is not None:
            out.append(r"\fB" + inline(m.group(2), where, pages) + r"\fR")
        elif m.group(3) is not None:
            out.append(r"\fI" + inline(m.group(3), where, pages) + r"\fR")
        else:
            label, target = m.group(4), m.group(5)
            name = os.path.splitext(os.path.basename(target.split("#")[0]))[0]
            rendered = inline(label, where, pages)
            if name in pages and label.strip("`") == name:
                rendered = r"\fB" + escape(name, where) + r"\fR(3)"
            elif pages and target == "README.md":
                rendered = r"\fBqornetalm\fR(3)"
            out.append(rendered)
    out.append(escape(text[at:], where))
    line = "".join(out)
    # A line that starts with a dot or an apostrophe would be a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def split_row(line):
    cells = line.strip().strip("|").split("|")
    return [c.strip() for c in cells]


def body_to_roff(lines, where, pages):
    """The blocks of a section, as roff lines."""
    out = []
    i = 0
    n = len(lines)
    while i < n:
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        if stripped.startswith("```"):
            i += 1
            code = []
            while i < n and not lines[i].strip().startswith("```"):
                code.append(lines[i])
                i += 1
            if i == n:
                raise PageError(f"{where}: a code block is not closed")
            i += 1
            out += [".PP", ".RS 4", ".nf"]
            for c in code:
                c = escape(c, where)
                out.append("\\&" + c if c[:1] in (".", "'") else c)
            out += [".fi", ".RE"]
            continue
        if stripped.startswith("|"):
            rows = []
            while i < n and lines[i].strip().startswith("|"):
                rows.append(split_row(lines[i]))
                i += 1
            if len(rows) < 2 or not all(re.fullmatch(r":?-+:?", c) for c in rows[1]):
                raise PageError(f"{where}: a table needs a header row and a separator row")
            head = rows[0]
            for row in rows[2:]:
                if len(row) != len(head):
                    raise PageError(f"{where}: a table row has {len(row)} cells, its header {len(head)}")
                out += [".TP", inline(row[0], where, pages)]
                rest = [inline(c, where, pages) for c in row[1:] if c]
                out.append(r" \(em ".join(rest) if rest else r"\&")
            continue
        m = re.match(r"(\s*)([-*]|\d+\.)\s+(.*)", line)
        if m:
            # A list item and its indented continuation lines.
            mark = r"\(bu" if m.group(2) in "-*" else m.group(2)
            text = [m.group(3)]
            i += 1
            while i < n and lines[i].strip() and re.match(r"\s+\S", lines[i]) and not re.match(r"\s*([-*]|\d+\.)\s", lines[i]):
                text.append(lines[i].strip())
                i += 1
            out += [f".IP {mark} 4"] + [inline(t, where, pages) for t in text]
            continue
        # A paragraph: the lines up to a blank line or another block.
        out.append(".PP")
        while i < n and lines[i].strip() and not re.match(r"\s*(```|\||[-*]\s|\d+\.\s)", lines[i]):
            out.append(inline(lines[i].strip(), where, pages))
            i += 1
    return out


def read_page(path):
    """(title, summary, [(heading, level, lines)]) of a page: the title is its first-level
    heading, the summary its first paragraph."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if not lines or not lines[0].startswith("# "):
        raise PageError(f"{path}: the first line is not a '# TITLE' heading")
    title = lines[0][2:].strip()
    sections = []
    current = ("", 1, [])
    in_code = False
    for line in lines[1:]:
        if line.strip().startswith("```"):
            in_code = not in_code
        m = None if in_code else re.match(r"(#{2,3}) (.*)", line)
        if m:
            sections.append(current)
            current = (m.group(2).strip(), len(m.group(1)), [])
        else:
            current[2].append(line)
    sections.append(current)
    lead = sections[0][2]
    summary = []
    for line in lead:
        if line.strip():
            summary.append(line.strip())
        elif summary:
            break
    if not summary:
        raise PageError(f"{path}: no summary paragraph under the title")
    return title, " ".join(summary), sections


def page_roff(path, title, summary, sections, version, date, pages, extra=()):
    where = os.path.basename(path)
    out = [f'.TH {title.upper()} 3 "{date}" "QorNetAlm {version}" "QorNetAlm Library Functions"',
           ".SH NAME", f"{escape(title, where)} \\- {inline(summary.rstrip('.'), where, pages)}",
           # Names and codes are not to be split at a line's end.
           ".nh"]
    # The lead's paragraphs after the summary.
    lead = sections[0][2]
    first_blank = next((k for k, l in enumerate(lead) if not l.strip() and any(x.strip() for x in lead[:k])), len(lead))
    rest = lead[first_blank:]
    if any(l.strip() for l in rest):
        out += [".SH DESCRIPTION"] + body_to_roff(rest, where, pages)
    for heading, level, lines in sections[1:]:
        if heading == "Contents":
            continue  # links within the page, which a manual page has no use for
        head = escape(heading, where)
        out.append(f'.SH "{head.upper()}"' if level == 2 else f'.SS "{head}"')
        out += body_to_roff(lines, where, pages)
    out += list(extra)
    return "\n".join(out) + "\n"


def cmd_api(args):
    pages = {}
    overview = None
    for path in args.pages:
        title, summary, sections = read_page(path)
        if os.path.basename(path) == "README.md":
            overview = (path, title, summary, sections)
        else:
            if title != os.path.splitext(os.path.basename(path))[0]:
                raise PageError(f"{path}: the title '{title}' is not the file's name")
            pages[title] = (path, summary, sections)
    if overview is None:
        raise PageError("no overview page (README.md) among the pages")
    os.makedirs(args.out, exist_ok=True)
    for name, (path, summary, sections) in pages.items():
        with open(os.path.join(args.out, name + ".3"), "w", encoding="ascii") as f:
            f.write(page_roff(path, name, summary, sections, args.version, args.date, pages))
    path, title, summary, sections = overview
    where = os.path.basename(path)
    listing = [".SH FUNCTIONS"]
    for name in sorted(pages):
        listing += [".TP", rf"\fB{name}\fR(3)", inline(pages[name][1], where, pages)]
    with open(os.path.join(args.out, "qornetalm.3"), "w", encoding="ascii") as f:
        f.write(page_roff(path, "qornetalm", summary, sections, args.version, args.date, pages, listing))


def cmd_sections(args):
    _, _, sections = read_page(args.page)
    where = os.path.basename(args.page)
    by_name = {h: lines for h, level, lines in sections if level == 2}
    out = [".nh"]
    for heading in args.headings:
        if heading not in by_name:
            raise PageError(f"{args.page}: no section '## {heading}'")
        out.append(f'.SH "{escape(heading, where).upper()}"')
        out += body_to_roff(by_name[heading], where, set(args.functions or ()))
    with open(args.out, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


def exports_of(header):
    with open(header, encoding="utf-8") as f:
        return re.findall(r"\n[ \t]*X\(([A-Za-z_][A-Za-z0-9_]*),", f.read())


def cmd_check_api(args):
    exports = exports_of(args.header)
    if not exports:
        raise PageError(f"{args.header}: no X(name, ...) rows")
    summaries = {}
    for path in args.pages:
        if os.path.basename(path) == "README.md":
            continue
        title, summary, sections = read_page(path)
        summaries[title] = summary
        needed = {"Synopsis", "Arguments", "Result"}
        have = {h for h, level, _ in sections if level == 2}
        if needed - have:
            raise PageError(f"{path}: lacks the section(s) {', '.join(sorted(needed - have))}")
        synopsis = "\n".join(next(lines for h, _, lines in sections if h == "Synopsis"))
        if not re.search(rf"\b{title}\(", synopsis):
            raise PageError(f"{path}: the synopsis does not declare {title}")
    faults = [f"{name}: no page docs/api/{name}.md" for name in exports if name not in summaries]
    faults += [f"docs/api/{name}.md: {name} is not an export" for name in summaries if name not in exports]
    with open(args.readme, encoding="utf-8") as f:
        readme = f.read()
    rows = dict(re.findall(r"^\| \[`([A-Za-z]+)`\]\(docs/api/\1\.md\) \| (.*?) \|$", readme, re.M))
    for name in exports:
        if name not in rows:
            faults.append(f"README.md: no row '| [`{name}`](docs/api/{name}.md) | ... |' in the table of exports")
        elif name in summaries and rows[name] != summaries[name]:
            faults.append(f"README.md: the row of {name} says '{rows[name]}', its page '{summaries[name]}'")
    for name in rows:
        if name not in exports:
            faults.append(f"README.md: the table of exports names {name}, which is not an export")
    if faults:
        raise PageError("\n".join(faults))
    print(f"check-api: {len(exports)} exports, each with its page and its README row")


def slug(heading):
    text = re.sub(r"[`*\[\]()]", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    return {slug(h) for h in re.findall(r"^#{1,6} (.*)$", text, re.M)}


def cmd_check_links(args):
    faults = []
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(dest):
                faults.append(f"{path}: link to {target}: no file {dest}")
            elif anchor and dest.endswith(".md") and anchor not in anchors_of(dest):
                faults.append(f"{path}: link to {target}: no heading '#{anchor}' in {dest}")
    if faults:
        raise PageError("\n".join(faults))
    print(f"check-links: every link of {len(args.files)} pages leads somewhere")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("api")
    p.add_argument("--out", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--date", required=True)
    p.add_argument("pages", nargs="+")
    p.set_defaults(run=cmd_api)
    p = sub.add_parser("sections")
    p.add_argument("--out", required=True)
    p.add_argument("--page", required=True)
    p.add_argument("--functions", nargs="*", help="names whose links become NAME(3)")
    p.add_argument("headings", nargs="+")
    p.set_defaults(run=cmd_sections)
    p = sub.add_parser("check-api")
    p.add_argument("--header", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("pages", nargs="+")
    p.set_defaults(run=cmd_check_api)
    p = sub.add_parser("check-links")
    p.add_argument("files", nargs="+")
    p.set_defaults(run=cmd_check_links)
    args = parser.parse_args()
    try:
        args.run(args)
    except PageError as e:
        print(f"mdroff {args.command}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
