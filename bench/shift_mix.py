"""A warehouse shift's mix of codes (see shift_bench.py), made the same way
each time from a seed."""
import random

ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def ean13(r):
    digits = [r.randrange(10) for _ in range(12)]
    check = (10 - sum(d * (3 if i % 2 else 1) for i, d in enumerate(digits)) % 10) % 10
    return "".join(map(str, digits)) + str(check)


def marking(r):
    serial = "".join(r.choice(ALNUM) for _ in range(13))
    return ("01" + "0" + ean13(r) + "21" + serial + "91" + "".join(r.choice(ALNUM) for _ in range(4)) +
            "92" + "".join(r.choice(ALNUM + "+/=") for _ in range(44)))


def mix(count, seed=2026):
    r = random.Random(seed)
    out = []
    for _ in range(count):
        x = r.random()
        if x < 0.80:
            out.append(ean13(r))
        elif x < 0.90:
            out.append(marking(r))
        elif x < 0.95:
            out.append(r.choice(["Жук-", "Склад №", "Паллета "]) + str(r.randrange(1000)))
        elif x < 0.99:
            out.append(f"https://example.com/p/{r.randrange(10**6)}?s=A{r.randrange(99)}")
        else:
            out.append(r.choice(["\U0001F600 ok ", "中文 ", "€ "]) + str(r.randrange(100)))
    return out
