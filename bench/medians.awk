# Reads lines "NAME VALUE..." (several runs of each name) and prints one line per name, in
# the order the names first came, with the median of each column.
function median(list, count,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
}
{
    if (!($1 in n)) order[++names] = $1
    n[$1]++
    if (NF - 1 > columns) columns = NF - 1
    for (c = 2; c <= NF; c++) v[$1, c] = v[$1, c] " " $c
}
END {
    for (k = 1; k <= names; k++) {
        line = order[k]
        for (c = 2; c <= columns + 1; c++) line = line " " median(v[order[k], c], n[order[k]])
        print line
    }
}
