"""Bank statements and invoices whose cells are known: the ground truth of the table benchmark.

Every document is a title, a few lines of prose, one table (rows of cell texts, header first) and
a closing paragraph. The amounts are texts formatted as a bank or a shop prints them; nothing is
ever computed back from them.
"""
import random

PAYEES = ["TESCO STORES 3312", "BRITISH GAS", "AMAZON MARKETPLACE", "SHELL 0421", "J SMITH",
          "COUNCIL TAX", "VODAFONE LTD", "NETFLIX.COM", "PRET A MANGER", "HMRC PAYE",
          "WAITROSE 881", "TFL TRAVEL CH", "ACME PAYROLL", "BOOTS 1193", "EDF ENERGY"]
KINDS = ["Card payment to", "Direct debit", "Transfer from", "Standing order to", "Faster payment",
         "Cash withdrawal", "Refund from", "Interest paid"]
LONG_TAILS = ["reference INV 2024 0331 for services rendered in March",
              "monthly rent for flat 4B Riverside Court",
              "quarterly membership renewal including late fee adjustment",
              "bill payment for account ending 4471 via mobile banking",
              "salary and expenses for the period ending 31 January"]
ITEMS = ["Consulting hours", "Server rental", "Printer toner cartridge", "Office chair",
         "Annual software licence", "Delivery charge", "USB-C cable 2 m", "Desk lamp",
         "Website maintenance", "Paper A4 80 g (box of 5)", "Travel expenses", "Training session"]
ITEM_TAILS = ["including installation and configuration on site",
              "as agreed in the quotation of 12 February",
              "for the period 1 March to 31 March",
              "with extended warranty of three years"]
PROSE = ("Please check this document carefully and tell us within thirty days if anything looks "
         "wrong. We may change the interest rates on your account from time to time, and we will "
         "write to you before we do so. Payments made after the cut-off time are processed on the "
         "next working day, and the balance shown may not include recent card transactions.")
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def money(value_cents, style):
    """An amount as printed: style picks separators, sign and currency."""
    negative = value_cents < 0
    cents = abs(value_cents)
    whole, frac = divmod(cents, 100)
    if style in ("eu", "eu_suffix"):
        digits = f"{whole:,}".replace(",", ".") + f",{frac:02d}"
    else:
        digits = f"{whole:,}.{frac:02d}"
    if style == "parens":
        return f"({digits})" if negative else digits
    if style == "pound":
        return ("-£" if negative else "£") + digits
    if style == "eu_suffix":
        return ("-" if negative else "") + digits + " €"
    if style == "cr_dr":
        return digits + (" DR" if negative else " CR")
    return ("-" if negative else "") + digits


def date_text(day, month, style):
    if style == "iso":
        return f"2024-{month:02d}-{day:02d}"
    if style == "slash":
        return f"{day:02d}/{month:02d}/2024"
    if style == "short":
        return f"{day:02d} {MONTHS[month - 1]}"
    return f"{day:02d} {MONTHS[month - 1]} 2024"


def statement(rng, rows, long_text, short_text=False):
    """A statement table: header, transactions, a totals row."""
    layout = rng.choice(["in_out", "amount", "ref"])
    money_style = rng.choice(["plain", "pound", "eu", "parens", "cr_dr"])
    date_style = rng.choice(["iso", "slash", "short", "long"])
    if layout == "in_out":
        header = ["Date", "Description", "Paid out", "Paid in", "Balance"]
    elif layout == "amount":
        header = ["Date", "Description", "Amount", "Balance"]
    else:
        header = ["Date", "Ref", "Details", "Debit", "Credit", "Balance"]
    balance = rng.randint(50_000, 900_000)
    table = [header]
    day, month = 1, rng.randint(1, 10)
    total_out = total_in = 0
    for _ in range(rows):
        day += rng.randint(0, 2)
        if day > 28:
            day, month = 1, month + 1
        payee = rng.choice(PAYEES)
        if short_text:
            desc = payee.split()[0][:5].title()
        else:
            desc = f"{rng.choice(KINDS)} {payee}"
            if long_text and rng.random() < 0.3:
                desc += " " + rng.choice(LONG_TAILS)
        amount = rng.randint(100, 250_000) * (1 if rng.random() < 0.3 else -1)
        balance += amount
        if amount < 0:
            total_out += -amount
        else:
            total_in += amount
        date = date_text(day, month, date_style)
        if layout == "in_out":
            row = [date, desc, money(-amount, money_style) if amount < 0 else "",
                   money(amount, money_style) if amount > 0 else "", money(balance, money_style)]
        elif layout == "amount":
            row = [date, desc, money(amount, money_style), money(balance, money_style)]
        else:
            ref = "" if rng.random() < 0.15 else f"{rng.randint(100000, 999999)}"
            row = [date, ref, desc, money(-amount, money_style) if amount < 0 else "",
                   money(amount, money_style) if amount > 0 else "", money(balance, money_style)]
        table.append(row)
    if layout == "in_out":
        table.append(["", "Totals", money(total_out, money_style), money(total_in, money_style), ""])
    elif layout == "ref":
        table.append(["", "", "Totals", money(total_out, money_style),
                      money(total_in, money_style), ""])
    else:
        table.append(["", "Closing balance", "", money(balance, money_style)])
    return "Statement of account", table


def invoice(rng, rows, long_text, short_text=False):
    """An invoice table: header, items, subtotal, tax and total rows."""
    numbered = rng.random() < 0.5
    money_style = rng.choice(["plain", "pound", "eu_suffix", "eu"])
    header = (["No.", "Description", "Qty", "Unit price", "Amount"] if numbered
              else ["Description", "Qty", "Unit price", "VAT", "Amount"])
    table = [header]
    subtotal = 0
    for i in range(rows):
        item = rng.choice(ITEMS)
        if short_text:
            item = item.split()[0][:5].title()
        elif long_text and rng.random() < 0.35:
            item += " " + rng.choice(ITEM_TAILS)
        qty = rng.randint(1, 40)
        unit = rng.randint(150, 90_000)
        line = qty * unit
        subtotal += line
        if numbered:
            table.append([str(i + 1), item, str(qty), money(unit, money_style), money(line, money_style)])
        else:
            table.append([item, str(qty), money(unit, money_style), "20%", money(line, money_style)])
    vat = subtotal // 5
    pad = [""] * (len(header) - 2)
    table.append(pad + ["Subtotal", money(subtotal, money_style)])
    table.append(pad + ["VAT 20%", money(vat, money_style)])
    table.append(pad + ["Total due", money(subtotal + vat, money_style)])
    return "Invoice INV-" + str(rng.randint(1000, 9999)), table


# Calc sizes the columns of an imported CSV file to its first line: long header names keep
# every cell's text visible (a cell wider than its column is cut off on the page).
CSV_HEADERS = {"Date": "Booking date", "Paid out": "Paid out (£)", "Paid in": "Paid in (£)",
               "Balance": "Balance (£)", "Amount": "Amount (£)", "Ref": "Reference",
               "Debit": "Debit (£)", "Credit": "Credit (£)", "No.": "Line", "Qty": "Quantity",
               "Unit price": "Unit price (£)", "VAT": "VAT rate"}


def document(seed, kind, rows, long_text, short_text=False):
    rng = random.Random(seed)
    make = statement if kind == "statement" else invoice
    title, table = make(rng, rows, long_text, short_text)
    if short_text:
        table[0] = [CSV_HEADERS.get(h, h) for h in table[0]]
    return {"title": title, "prose": PROSE, "table": table}
