package net.sourceforge.kolmafia;

public abstract class KoLmafia
{
	// Encounters that count as semirares, as the client recognises them.
	public static final String[][] SPECIAL_ENCOUNTERS =
	{
		{ "Le Chauve-Souris du Parfum", SEMIRARE },
		{ "All The Rave", SEMIRARE },
		{"Bad ASCII Art", SEMIRARE},
		{ "Yo Ho Ho and a Bottle of Whatever", SEMIRARE },
		{ "The \"Fun\" House", SEMIRARE },
		{ "Lights Out", STOP },
		{ "Not a semirare" , SEMIRARE },
		{ "All The Rave", SEMIRARE },
	};
}
